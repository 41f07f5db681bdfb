#include "singleinstance.h"

#include <QSharedMemory>
#include <QString>

void createSingleInstanceSegment(QSharedMemory *segment, const QString &key, int size)
{
    // A named mapping lives in the user's session and goes with its last handle: no other
    // user sees it, and a killed launcher leaves nothing behind.
    segment->setKey(key);
    segment->create(size, QSharedMemory::ReadWrite);
}

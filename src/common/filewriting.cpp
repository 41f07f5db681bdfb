/*
 * Writes a block in one call; a short first write counts as failure, whatever the retry takes.
 */
#include "filewriting.h"

#include <QIODevice>

bool writeWhole(QIODevice *device, const char *data, qint64 size)
{
    const qint64 written = device->write(data, size);
    if (written == size)
        return true;
    if (written > 0)
        device->write(data + written, size - written);
    return false;
}

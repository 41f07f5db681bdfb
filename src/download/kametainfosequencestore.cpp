/*
 * Keeps one decimal number per path in the user's registry and lets it only rise, as raise()
 * compares with highest() before it writes.
 */
#include "kametainfosequencestore.h"

#include "common/koregistrykey.h"

#include <QCoreApplication>

QString KaMetaInfoSequenceStore::key()
{
    return QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\%1\\MetaInfoSequence").arg(QCoreApplication::applicationName());
}

QString KaMetaInfoSequenceStore::valueName(const QString &metaInfoPath)
{
    return metaInfoPath.mid(1);
}

qint64 KaMetaInfoSequenceStore::highest(const QString &metaInfoPath) const
{
    // Written as decimal text: the registry has no signed 64-bit type.
    bool ok = false;
    const qint64 sequence = KoRegistryKey(key()).value(valueName(metaInfoPath)).toString().toLongLong(&ok);
    return ok && sequence > 0 ? sequence : 0;
}

void KaMetaInfoSequenceStore::raise(const QString &metaInfoPath, qint64 sequence)
{
    // Since highest() is at least 0, a sequence of 0 or below is never stored, and an equal one
    // causes no write.
    if (sequence > highest(metaInfoPath))
        KoRegistryKey(key()).setValue(valueName(metaInfoPath), QString::number(sequence));
}

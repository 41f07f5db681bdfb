/*
 * Bytes are written to the file first, and those it accepted are then queued for the background
 * digest. Creating the file or cutting it back resets that digest. Asking for the digest waits
 * until the queued bytes are hashed.
 */
#include "kadigestedfile.h"

#include "common/filereplacement.h"
#include "download/kaupdateformat.h"

KaDigestedFile::KaDigestedFile(const QString &name, QObject *parent)
    : QFile(name, parent)
    , m_digest(updateDigestAlgorithm)
{
}

bool KaDigestedFile::createNew()
{
    m_digest.reset();
    if (!open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    m_identity = fileIdentity(handle());
    return true;
}

QString KaDigestedFile::digest()
{
    return QString::fromLatin1(m_digest.result().toHex());
}

bool KaDigestedFile::cutBackTo(qint64 size)
{
    m_digest.reset();
    if (!resize(size))
        return false;
    QFile kept(fileName());
    if (!kept.open(QIODevice::ReadOnly))
        return false;
    const qint64 chunkSize = KaBackgroundDigest::queueLimit;
    QByteArray chunk(int(chunkSize), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 read = kept.read(chunk.data(), qMin(left, chunkSize));
        // Zero with bytes still left means the file ended early; continuing would loop for ever.
        if (read <= 0)
            return false;
        m_digest.addData(chunk.constData(), read);
        left -= read;
    }
    return true;
}

qint64 KaDigestedFile::writeData(const char *data, qint64 size)
{
    const qint64 written = QFile::writeData(data, size);
    // After a short write only the accepted bytes count: 60 of 100 written adds 60, and -1 adds
    // none.
    if (written > 0)
        m_digest.addData(data, written);
    return written;
}

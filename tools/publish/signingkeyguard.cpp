/*
 * Compares a file with the signing key in three steps, from cheap to costly: resolved path, file
 * identity, content. load() must succeed first, as it fills in what exposure() compares with. A
 * file that cannot be examined yields a reason just as a match does, so a caller need only test
 * for an empty answer.
 */
#include "signingkeyguard.h"

#include "metainfosigner.h"

#include "common/filereplacement.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
const qint64 readChunkSize = 1024 * 1024;
}

SigningKeyGuard::~SigningKeyGuard()
{
    m_keyFileBytes.fill('\0');
    m_seed.fill('\0');
}

bool SigningKeyGuard::load(const QString &keyFile, const MetaInfoSigner &signer)
{
    m_keyFile = keyFile;
    // Links are resolved here and in exposure() alike, so a symbolic link to the key ends at the
    // same path.
    m_canonicalPath = QFileInfo(keyFile).canonicalFilePath();
    m_identity = fileIdentity(m_canonicalPath);
    if (m_identity.isEmpty()) {
        m_errorString = QStringLiteral("cannot look at the signing key %1").arg(keyFile);
        return false;
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorString = QStringLiteral("cannot read the signing key %1: %2").arg(keyFile, file.errorString());
        return false;
    }
    m_keyFileBytes = file.readAll();
    // An empty key file must be refused here: contentExposure() searches for these bytes, and an
    // empty array is found in any window.
    if (m_keyFileBytes.isEmpty() || !signer.readPrivateKeySeed(&m_seed)) {
        m_errorString = QStringLiteral("cannot read the signing key %1 again").arg(keyFile);
        return false;
    }
    return true;
}

QString SigningKeyGuard::exposure(const QString &file) const
{
    const QString canonicalPath = QFileInfo(file).canonicalFilePath();
    if (isSamePath(canonicalPath, m_canonicalPath))
        return QStringLiteral("leads to the signing key %1").arg(m_keyFile);
    const QByteArray identity = fileIdentity(canonicalPath);
    if (identity.isEmpty())
        return QStringLiteral("cannot be compared with the signing key");
    if (identity == m_identity)
        return QStringLiteral("is the signing key %1 under another name (a hard link)").arg(m_keyFile);
    return contentExposure(file);
}

// Read in chunks, each searched together with the end of the one before, so that a key
// across a chunk boundary is found as well.
QString SigningKeyGuard::contentExposure(const QString &file) const
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read to compare it with the signing key: %1").arg(source.errorString());
    // One byte less than the longer pattern. With a key file of 100 bytes and a seed of 32, the
    // last 99 bytes are kept: enough for any match that ends in the next chunk.
    const int overlap = std::max(m_keyFileBytes.size(), m_seed.size()) - 1;
    QByteArray window;
    for (;;) {
        const QByteArray chunk = source.read(readChunkSize);
        // An empty chunk means the end or a read error; source.error() tells them apart after the
        // loop.
        if (chunk.isEmpty())
            break;
        window += chunk;
        // Searched before the seed, since a copy of a key file that stores the seed raw matches
        // both.
        if (window.contains(m_keyFileBytes))
            return QStringLiteral("holds a copy of the signing key %1").arg(m_keyFile);
        if (window.contains(m_seed))
            return QStringLiteral("holds the raw private key of the signing key %1").arg(m_keyFile);
        window = window.right(overlap);
    }
    if (source.error() != QFileDevice::NoError)
        return QStringLiteral("cannot be read to compare it with the signing key: %1").arg(source.errorString());
    return QString();
}

#pragma once

#include "pathcomparison.h"

#include <QByteArray>
#include <QString>

class MetaInfoSigner;

// Tells whether a file that is about to be served would give the signing key away: a key once
// published can never be taken back. A file is the key when it leads to the key's path, when
// it is the key's file under another name (a hard link: same device and inode, on Windows same
// volume and file index), or when it holds the key file's bytes or the key's 32-byte seed (a
// copy, another encoding of the key that holds its raw bytes). Paths are compared as the
// platform does, on Windows without regard to letter case.
class SigningKeyGuard
{
public:
    SigningKeyGuard() = default;
    ~SigningKeyGuard();

    // Takes in the key of signer, loaded from keyFile. False (see errorString()) when the file
    // cannot be looked at.
    bool load(const QString &keyFile, const MetaInfoSigner &signer);
    QString errorString() const { return m_errorString; }

    QString keyFile() const { return m_keyFile; }
    // Whether the key lies below folder, a canonical path.
    bool liesInside(const QString &folder) const { return isInsideFolder(m_canonicalPath, folder); }
    // Why serving file would publish the key, such as "leads to the signing key <path>"; empty
    // when it would not. A file that cannot be read has its reason too: what cannot be told
    // is not served.
    QString exposure(const QString &file) const;

private:
    Q_DISABLE_COPY(SigningKeyGuard)

    QString contentExposure(const QString &file) const;

    QString m_keyFile;
    QString m_canonicalPath;
    // fileIdentity() of the key file, links followed.
    QByteArray m_identity;
    QByteArray m_keyFileBytes;
    QByteArray m_seed;
    QString m_errorString;
};

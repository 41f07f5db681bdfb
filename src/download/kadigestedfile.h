#pragma once

#include "download/kabackgrounddigest.h"

#include <QFile>

// A file in the staging area whose bytes are digested as they are written, in a thread of
// their own: once the last byte is written its digest is known, without reading the file again.
class KaDigestedFile : public QFile
{
public:
    explicit KaDigestedFile(const QString &name, QObject *parent = nullptr);

    // Creates the file afresh (never opened through whatever else appeared under its name) and
    // unbuffered for appending: every byte written lies in the file at once.
    bool createNew();
    // Which file createNew() made (fileIdentity()): the one whose bytes digest() covers, whatever
    // its name leads to later.
    QByteArray identity() const { return m_identity; }
    // The digest of everything written since createNew(), in the update hosts' format.
    QString digest();
    // Cuts the open file back to its first size bytes and its digest with it: a hash state
    // cannot be copied, so the kept bytes are read and digested again.
    bool cutBackTo(qint64 size);

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    KaBackgroundDigest m_digest;
    QByteArray m_identity;
};

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

struct evp_pkey_st;

// Signs statements of meta information with an Ed25519 private key read from a PEM file, as
// `openssl genpkey -algorithm ed25519` writes it. The key is only ever held in memory here:
// neither it nor any part of it is written to the tree or printed.
class MetaInfoSigner
{
public:
    MetaInfoSigner();
    ~MetaInfoSigner();

    // Reads the key; false (see errorString()) when the file holds no Ed25519 private key.
    bool load(const QString &pemFile);
    QString errorString() const { return m_errorString; }

    // The base64 of the public key's 32 raw bytes: an entry of VANTO_UPDATE_PUBLIC_KEYS.
    QByteArray publicKeyBase64() const;
    // The private key's 32 raw bytes (the Ed25519 seed) into *seed, so that a file holding
    // them can be told; the caller wipes them. False when there is no key.
    bool readPrivateKeySeed(QByteArray *seed) const;
    // The statement (the ".sig" file) that vouches for body as the meta information at path:
    // the four lines of path, sequence and expiry and the line with their signature together
    // with body. Empty when signing failed (see errorString()).
    QByteArray statementFile(const QString &path, qint64 sequence, const QDateTime &expires, const QByteArray &body);

private:
    Q_DISABLE_COPY(MetaInfoSigner)

    struct KeyFree
    {
        void operator()(evp_pkey_st *key) const;
    };

    std::unique_ptr<evp_pkey_st, KeyFree> m_key;
    QString m_errorString;
};

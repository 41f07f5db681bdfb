/*
 * Reads an Ed25519 private key from a PEM file through OpenSSL and uses it to give out the public
 * key, give out the seed and sign meta information. load() puts the key into m_key, which the
 * other methods work from, so it has to succeed first. Without a key they return an empty array or
 * false. Failures of load() and statementFile() leave their text in m_errorString; the two methods
 * that export key bytes leave it alone.
 */
#include "metainfosigner.h"

#include "download/kametainfostatement.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

// An Ed25519 private key is a 32-byte seed.
const int ed25519SeedSize = 32;

struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct MdContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

void MetaInfoSigner::KeyFree::operator()(evp_pkey_st *key) const
{
    EVP_PKEY_free(key);
}

MetaInfoSigner::MetaInfoSigner() = default;
MetaInfoSigner::~MetaInfoSigner() = default;

bool MetaInfoSigner::load(const QString &pemFile)
{
    // Dropped before anything can fail, so a failed load() never leaves an earlier key in use.
    m_key.reset();
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorString = QStringLiteral("cannot read the signing key %1: %2").arg(pemFile, file.errorString());
        return false;
    }
    QByteArray pem = file.readAll();
    // The BIO reads straight from pem's buffer without copying it, so pem must stay unchanged
    // until the key is parsed.
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    // An encrypted key makes OpenSSL ask for its pass phrase on the terminal.
    if (bio)
        m_key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    pem.fill('\0');
    // OpenSSL queues its errors per thread; entries left here could be taken for the failure of a
    // later call.
    ERR_clear_error();
    if (!m_key) {
        m_errorString = QStringLiteral("%1 holds no PEM private key (make one with openssl genpkey -algorithm ed25519)")
                            .arg(pemFile);
        return false;
    }
    // The PEM reader accepts other key types too, such as RSA, while the signing below passes no
    // digest, as Ed25519 requires.
    if (EVP_PKEY_id(m_key.get()) != EVP_PKEY_ED25519) {
        m_key.reset();
        m_errorString = QStringLiteral("%1 holds no Ed25519 key (make one with openssl genpkey -algorithm ed25519)")
                            .arg(pemFile);
        return false;
    }
    return true;
}

QByteArray MetaInfoSigner::publicKeyBase64() const
{
    QByteArray key(metaInfoPublicKeySize, Qt::Uninitialized);
    // Goes in as the room in the buffer and comes back as the length written, hence the second
    // check on it.
    size_t size = size_t(key.size());
    if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(key.data()), &size) != 1
        || size != size_t(metaInfoPublicKeySize)) {
        ERR_clear_error();
        return QByteArray();
    }
    return key.toBase64();
}

bool MetaInfoSigner::readPrivateKeySeed(QByteArray *seed) const
{
    // Written in place: a copy would leave the bytes where no one wipes them.
    seed->resize(ed25519SeedSize);
    size_t size = size_t(seed->size());
    if (!m_key || EVP_PKEY_get_raw_private_key(m_key.get(), reinterpret_cast<unsigned char *>(seed->data()), &size) != 1
        || size != size_t(ed25519SeedSize)) {
        ERR_clear_error();
        // Overwritten before clear(), which only lets go of the memory.
        seed->fill('\0');
        seed->clear();
        return false;
    }
    return true;
}

QByteArray MetaInfoSigner::statementFile(const QString &path, qint64 sequence, const QDateTime &expires,
                                         const QByteArray &body)
{
    const QByteArray head = metaInfoStatementHead(path, sequence, expires);
    const QByteArray message = metaInfoSignedMessage(head, body);
    QByteArray signature(metaInfoSignatureSize, Qt::Uninitialized);
    size_t size = size_t(signature.size());
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing: the digest argument stays null and the whole message is signed
    // in one call.
    if (!m_key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                          reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) != 1
        || size != size_t(metaInfoSignatureSize)) {
        ERR_clear_error();
        m_errorString = QStringLiteral("cannot sign the meta information");
        return QByteArray();
    }
    return head + "signature " + signature.toBase64() + '\n';
}

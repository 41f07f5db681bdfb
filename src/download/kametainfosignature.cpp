/*
 * Checks a detached Ed25519 signature over the exact bytes of a document. The keys come from
 * parseMetaInfoPublicKeys(); verifyMetaInfoSignature() decodes the signature, tests its length and
 * tries the keys in turn through verifiesWith(), where one match is enough. Each rejection leaves
 * its reason in failure.
 */
#include "kametainfosignature.h"

#include <QStringList>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace {

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

bool verifiesWith(const QByteArray &key, const QByteArray &body, const QByteArray &signature)
{
    const std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size())));
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 hashes internally, and it accepts only the
    // one-shot call with the whole body. Results are compared with 1, as OpenSSL may report errors
    // as negative values, which would count as true.
    const bool verified = publicKey && context
        && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(body.constData()),
                            size_t(body.size())) == 1;
    // The thread's OpenSSL error queue is shared with the TLS code, which must not find our
    // failures there.
    ERR_clear_error();
    return verified;
}

} // namespace

QString metaInfoSignaturePath(const QString &metaInfoPath)
{
    return metaInfoPath + QLatin1String(".sig");
}

QList<QByteArray> parseMetaInfoPublicKeys(const QString &text)
{
    QList<QByteArray> keys;
    for (const QString &entry : text.split(QLatin1Char(','))) {
        const QByteArray base64 = entry.trimmed().toLatin1();
        // Blank entries, as after a trailing comma, add no key. Others are kept whatever their
        // decoded length, and verifyMetaInfoSignature() passes over those of the wrong size.
        if (!base64.isEmpty())
            keys.append(QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors).decoded);
    }
    return keys;
}

bool verifyMetaInfoSignature(const QByteArray &body, const QByteArray &signatureFile, const QList<QByteArray> &keys,
                             QString *failure)
{
    // A final newline is removed first, because the strict decoding below would refuse it.
    const QByteArray base64 = signatureFile.trimmed();
    if (base64.isEmpty()) {
        *failure = QStringLiteral("the signature file is empty");
        return false;
    }
    const QByteArray::FromBase64Result signature =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!signature) {
        *failure = QStringLiteral("the signature is not base64");
        return false;
    }
    if (signature.decoded.size() != metaInfoSignatureSize) {
        *failure = QStringLiteral("the signature has %1 bytes, not %2").arg(signature.decoded.size()).arg(metaInfoSignatureSize);
        return false;
    }
    // With an empty key list the loop does nothing and the signature is refused.
    for (const QByteArray &key : keys) {
        if (key.size() == metaInfoPublicKeySize && verifiesWith(key, body, signature.decoded))
            return true;
    }
    *failure = QStringLiteral("no public key verifies the signature");
    return false;
}

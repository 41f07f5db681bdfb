/*
 * Reads, checks and builds the signed statements that accompany meta-information files.
 * checkMetaInfoStatement() runs the whole path: parseMetaInfoStatement() turns the bytes into
 * fields and a raw head, metaInfoSignedMessage() joins that head with the body, verifiesWith()
 * tries the keys on the result, and only then are path and expiry compared.
 * metaInfoStatementHead() is the writing counterpart of the parser. No call leaves state behind
 * for the next.
 */
#include "kametainfostatement.h"

#include <QRegularExpression>
#include <QStringList>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace {

const int statementLineCount = 5;
// metaInfoStatementHead() spells this line out again in its own literal: if only one of them
// changes, the parser refuses the heads built there.
const char firstLine[] = "vanto-meta-statement 1";
// The keyword that begins each line after the first, by line index.
const char *const lineKeywords[statementLineCount] = {nullptr, "path", "sequence", "expires", "signature"};

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Verifies in one call and names no digest, since Ed25519 does its own hashing. Only a result of 1
// counts: OpenSSL returns 0 for a wrong signature and may return a negative number for other
// errors. A key or context that could not be created is null, and the && chain stops before using
// it.
bool verifiesWith(const QByteArray &key, const QByteArray &body, const QByteArray &signature)
{
    const std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size())));
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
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

QString metaInfoStatementPath(const QString &metaInfoPath)
{
    return metaInfoPath + QLatin1String(".sig");
}

QList<QByteArray> parseMetaInfoPublicKeys(const QString &text)
{
    QList<QByteArray> keys;
    for (const QString &entry : text.split(QLatin1Char(','))) {
        const QByteArray base64 = entry.trimmed().toLatin1();
        if (!base64.isEmpty())
            keys.append(QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors).decoded);
    }
    return keys;
}

// Converted to UTC first, so that the literal Z holds for a time given in another zone: 01:00:00
// at UTC+1 becomes 00:00:00Z. Fractions of a second are dropped.
QString metaInfoStatementTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QByteArray metaInfoStatementHead(const QString &path, qint64 sequence, const QDateTime &expires)
{
    return QByteArrayLiteral("vanto-meta-statement 1\n") + "path " + path.toUtf8() + '\n' + "sequence "
        + QByteArray::number(sequence) + '\n' + "expires " + metaInfoStatementTime(expires).toLatin1() + '\n';
}

QByteArray metaInfoSignedMessage(const QByteArray &head, const QByteArray &body)
{
    return head + body;
}

// *statement is written only after the last check, so a malformed file leaves it as it was.
// failure must not be null.
bool parseMetaInfoStatement(const QByteArray &file, KaMetaInfoStatement *statement, QString *failure)
{
    const auto malformed = [failure](const QString &text) {
        *failure = QStringLiteral("malformed statement: ") + text;
        return false;
    };
    if (file.size() > maxMetaInfoStatementSize)
        return malformed(QStringLiteral("larger than %1 bytes").arg(maxMetaInfoStatementSize));
    if (file.isEmpty())
        return malformed(QStringLiteral("the file is empty"));
    if (!file.endsWith('\n'))
        return malformed(QStringLiteral("the last line has no line end"));
    // The final line end comes off first; left in, split() would add an empty sixth entry. A blank
    // line after the signature still counts as a sixth line and is refused.
    const QList<QByteArray> lines = file.chopped(1).split('\n');
    if (lines.size() != statementLineCount)
        return malformed(QStringLiteral("%1 lines, not %2").arg(lines.size()).arg(statementLineCount));
    if (lines.at(0) != firstLine)
        return malformed(QStringLiteral("line 1 is not \"%1\"").arg(QLatin1String(firstLine)));

    QByteArrayList values;
    // values runs one behind lines: path at 0, sequence at 1, expires at 2, signature at 3. The
    // prefix takes exactly one space; a second one stays in the value, where the checks below
    // refuse it.
    for (int i = 1; i < statementLineCount; ++i) {
        const QByteArray prefix = QByteArray(lineKeywords[i]) + ' ';
        if (!lines.at(i).startsWith(prefix))
            return malformed(QStringLiteral("line %1 does not begin with \"%2\"").arg(i + 1).arg(QLatin1String(prefix)));
        values << lines.at(i).mid(prefix.size());
    }

    static const QRegularExpression pathForm(QStringLiteral("^/[\\x21-\\x7e]+$"));
    const QString path = QString::fromLatin1(values.at(0));
    if (!pathForm.match(path).hasMatch())
        return malformed(QStringLiteral("the path \"%1\" is not a server path").arg(path));

    // Both tests are needed: toLongLong() alone would accept "+5", and the pattern alone lets
    // 9999999999999999999 through, 19 digits but beyond maxMetaInfoSequence.
    static const QRegularExpression sequenceForm(QStringLiteral("^(0|[1-9][0-9]{0,18})$"));
    bool sequenceRead = false;
    const qint64 sequence = values.at(1).toLongLong(&sequenceRead);
    if (!sequenceForm.match(QString::fromLatin1(values.at(1))).hasMatch() || !sequenceRead)
        return malformed(QStringLiteral("the sequence \"%1\" is not a number from 0 to %2 without sign or leading zeros")
                             .arg(QString::fromLatin1(values.at(1)))
                             .arg(maxMetaInfoSequence));

    // Date and time read apart: as one local time, a time in a daylight-saving gap would not exist.
    static const QRegularExpression expiresForm(QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})T([0-9]{2}:[0-9]{2}:[0-9]{2})Z$"));
    const QString expiresText = QString::fromLatin1(values.at(2));
    const QRegularExpressionMatch expiresMatch = expiresForm.match(expiresText);
    const QDate expiryDate = QDate::fromString(expiresMatch.captured(1), QStringLiteral("yyyy-MM-dd"));
    const QTime expiryTime = QTime::fromString(expiresMatch.captured(2), QStringLiteral("HH:mm:ss"));
    const QDateTime expires(expiryDate, expiryTime, Qt::UTC);
    // The pattern fixes the form, the validity tests the values: 2027-02-30T00:00:00Z matches but
    // is no date.
    if (!expiresMatch.hasMatch() || !expiryDate.isValid() || !expiryTime.isValid())
        return malformed(QStringLiteral("the expiry \"%1\" is not a UTC time such as 2027-01-16T00:00:00Z").arg(expiresText));

    const QByteArray::FromBase64Result signature =
        QByteArray::fromBase64Encoding(values.at(3), QByteArray::AbortOnBase64DecodingErrors);
    // Only the one spelling that encoding the bytes gives: no missing padding, no stray bits.
    if (!signature || signature.decoded.toBase64() != values.at(3))
        return malformed(QStringLiteral("the signature is not base64"));
    if (signature.decoded.size() != metaInfoSignatureSize)
        return malformed(QStringLiteral("the signature has %1 bytes, not %2").arg(signature.decoded.size()).arg(metaInfoSignatureSize));

    statement->path = path;
    statement->sequence = sequence;
    statement->expires = expires;
    statement->signature = signature.decoded;
    // Cut from the file's own bytes, not rebuilt, because the signature covers exactly these. The
    // last line has 98 bytes (10 of keyword and space, 88 of base64), so a 200-byte file gives a
    // head of 200 - 98 - 1 = 101 bytes, ending with the line end after the expiry.
    statement->head = file.left(file.size() - lines.last().size() - 1);
    return true;
}

bool checkMetaInfoStatement(const QByteArray &file, const QByteArray &body, const QString &path,
                            const QList<QByteArray> &keys, const QDateTime &now, KaMetaInfoStatement *statement,
                            QString *failure)
{
    if (!parseMetaInfoStatement(file, statement, failure))
        return false;
    // What an unsigned statement says is not worth repeating: the signature comes first.
    const QByteArray message = metaInfoSignedMessage(statement->head, body);
    // One matching key is enough, and an empty list refuses the statement. Entries of another
    // size, which parseMetaInfoPublicKeys() can return for malformed text, are skipped before
    // OpenSSL sees them.
    const bool signedByKey = std::any_of(keys.cbegin(), keys.cend(), [&](const QByteArray &key) {
        return key.size() == metaInfoPublicKeySize && verifiesWith(key, message, statement->signature);
    });
    if (!signedByKey) {
        *failure = QStringLiteral("no public key verifies the signature");
        return false;
    }
    if (statement->path != path) {
        *failure = QStringLiteral("statement is for %1").arg(statement->path);
        return false;
    }
    // The expiry is the first moment that is too late: a statement expiring at 00:00:00Z is
    // refused at 00:00:00Z.
    if (now >= statement->expires) {
        *failure = QStringLiteral("expired at %1, the computer's clock says %2")
                       .arg(metaInfoStatementTime(statement->expires), metaInfoStatementTime(now));
        return false;
    }
    return true;
}

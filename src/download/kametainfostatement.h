#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <limits>

// Signed meta information. Beside each meta-information file an update host serves, under its
// path followed by ".sig", a statement of exactly five lines, each ending in one "\n":
//
//   vanto-meta-statement 1
//   path /Vanto/latest.meta.info
//   sequence 1765958400
//   expires 2027-01-16T00:00:00Z
//   signature <base64 of the 64-byte Ed25519 signature>
//
// The signature covers the first four lines, line ends included, followed by the body exactly
// as served: it says which path the body is for, how recent it is (a publication never has a
// lower sequence than an earlier one) and until when it may be used. The keys that may sign
// are fixed when the launcher is built. Plain functions, callable from any thread.

constexpr int metaInfoPublicKeySize = 32;
constexpr int metaInfoSignatureSize = 64;
// A statement is about 200 bytes; anything beyond this is no statement.
constexpr qint64 maxMetaInfoStatementSize = 1024;
constexpr qint64 maxMetaInfoSequence = std::numeric_limits<qint64>::max();

struct KaMetaInfoStatement
{
    QString path;
    qint64 sequence = 0;
    QDateTime expires; // UTC, to the second
    QByteArray signature;
    // The first four lines, line ends included: what is signed before the body.
    QByteArray head;
};

// "/Vanto/latest.meta.info" -> "/Vanto/latest.meta.info.sig".
QString metaInfoStatementPath(const QString &metaInfoPath);

// The public keys of a comma-separated list of base64 texts, each the 32 raw bytes of an
// Ed25519 key; blanks around an entry and empty entries are ignored. Every other entry yields
// one key, a malformed one as whatever it decodes to (possibly nothing), which verifies no
// signature: a damaged key list never turns the check off.
QList<QByteArray> parseMetaInfoPublicKeys(const QString &text);

// A UTC time as statements write it: "2027-01-16T00:00:00Z".
QString metaInfoStatementTime(const QDateTime &time);

// The four signed lines of a statement for path.
QByteArray metaInfoStatementHead(const QString &path, qint64 sequence, const QDateTime &expires);

// The bytes that the signature covers.
QByteArray metaInfoSignedMessage(const QByteArray &head, const QByteArray &body);

// Reads a statement file strictly. False when it is malformed; *failure then says how,
// beginning with "malformed statement: ".
bool parseMetaInfoStatement(const QByteArray &file, KaMetaInfoStatement *statement, QString *failure);

// Everything a statement says that does not depend on earlier publications: it is well
// formed, one of keys signed it with body, it names path, and it has not expired at now.
// False with *failure saying which check failed and with which values; *statement holds what
// was read.
bool checkMetaInfoStatement(const QByteArray &file, const QByteArray &body, const QString &path,
                            const QList<QByteArray> &keys, const QDateTime &now, KaMetaInfoStatement *statement,
                            QString *failure);

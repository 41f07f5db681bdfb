#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Signed meta information: an update host serves beside each meta-information file, under its
// path followed by ".sig", one line holding the base64 of the 64-byte Ed25519 signature over
// the file's exact bytes. The keys that may sign are fixed when the launcher is built. Plain
// functions, callable from any thread.

constexpr int metaInfoPublicKeySize = 32;
constexpr int metaInfoSignatureSize = 64;
// The launcher cuts a signature file off beyond this size: it is one line of 88 characters.
constexpr qint64 maxMetaInfoSignatureFileSize = 256;

// "/Vanto/latest.meta.info" -> "/Vanto/latest.meta.info.sig".
QString metaInfoSignaturePath(const QString &metaInfoPath);

// The public keys of a comma-separated list of base64 texts, each the 32 raw bytes of an
// Ed25519 key; blanks around an entry and empty entries are ignored. Every other entry yields
// one key, a malformed one as whatever it decodes to (possibly nothing), which verifies no
// signature: a damaged key list never turns the check off.
QList<QByteArray> parseMetaInfoPublicKeys(const QString &text);

// True when signatureFile, blanks around it ignored, is the base64 of a signature of body by
// one of keys. Otherwise *failure says which check failed, for the log.
bool verifyMetaInfoSignature(const QByteArray &body, const QByteArray &signatureFile, const QList<QByteArray> &keys,
                             QString *failure);

/*
 * Turns the meta information of both platforms into a list of entries, then checks the names and
 * bytes that these entries promise. Each document passes through readMetaInfo(), which also has
 * its statement checked, and then through readEntryFields(), which fills the entries.
 * checkServedNames() compares all entries with each other, while checkEntry() reads and hashes the
 * files of one. Faults are gathered in m_problems and mostly do not stop the run, so one call can
 * report many. The lists and counters are not reset, so a second check() on the same object adds
 * to them; public keys must be set before it.
 */
#include "treechecker.h"

#include "compressedstreamdecoder.h"

#include "common/kaversion.h"
#include "download/kametainfo.h"
#include "download/kametainfostatement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
const qint64 readChunkSize = 1024 * 1024;
}

TreeChecker::TreeChecker(const QString &root)
    : m_root(QDir(root).absolutePath())
{
}

void TreeChecker::problem(const QString &where, const QString &text)
{
    m_problems.append(QStringLiteral("%1: %2").arg(where, text));
}

bool TreeChecker::check()
{
    if (!QFileInfo(m_root).isDir()) {
        problem(m_root, QStringLiteral("no such folder"));
        return false;
    }
    QList<UpdateTree::Entry> entries;
    for (const bool xp : {false, true}) {
        const QString suffix = UpdateTree::platformSuffix(xp);
        readFlashMetaInfo(suffix, &entries);
        readApplicationMetaInfo(suffix, &entries);
    }
    // Names can clash between any two entries, so the list has to be complete before this step.
    checkServedNames(entries);
    for (const UpdateTree::Entry &entry : qAsConst(entries))
        checkEntry(entry);
    // readMetaInfo() treats an absent file as no problem, so without this count a folder with no
    // meta information would pass.
    if (m_metaInfoCount == 0)
        problem(m_root, QStringLiteral("no meta information (%1 or %2, plain or XP)")
                            .arg(UpdateTree::flashMetaInfoPath(QString()), UpdateTree::applicationMetaInfoPath(QString())));
    return m_problems.isEmpty();
}

// False when the file is absent (no problem) or unusable (a problem).
bool TreeChecker::readMetaInfo(const QString &serverPath, QJsonObject *object)
{
    QFile file(m_root + serverPath);
    if (!file.exists())
        return false;
    // Counted as soon as the file exists: a damaged document is reported for its own fault and not
    // also as missing meta information.
    ++m_metaInfoCount;
    if (!file.open(QIODevice::ReadOnly)) {
        problem(serverPath, QStringLiteral("cannot read: %1").arg(file.errorString()));
        return false;
    }
    const QByteArray body = file.readAll();
    // The statement covers the raw bytes, so it is checked before parsing, and also for a body
    // that turns out not to be JSON.
    checkStatement(serverPath, body);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        problem(serverPath, QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
        return false;
    }
    *object = document.object();
    // object() is empty for a top-level array as well, so this refuses both "[]" and "{}".
    if (object->isEmpty()) {
        problem(serverPath, QStringLiteral("the top level is not an object with members"));
        return false;
    }
    return true;
}

void TreeChecker::checkStatement(const QString &serverPath, const QByteArray &body)
{
    // Without public keys no statement is looked at, whether one is there or not.
    if (m_publicKeys.isEmpty())
        return;
    const QString statementPath = metaInfoStatementPath(serverPath);
    QFile file(m_root + statementPath);
    if (!file.exists()) {
        problem(statementPath, QStringLiteral("missing"));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        problem(statementPath, QStringLiteral("cannot read: %1").arg(file.errorString()));
        return;
    }
    // One byte more than a statement may have is enough to tell.
    const QByteArray content = file.read(maxMetaInfoStatementSize + 1);
    // Taken once, so that the expiry check and the renewal margin below judge by the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    KaMetaInfoStatement statement;
    QString failure;
    if (!checkMetaInfoStatement(content, body, serverPath, m_publicKeys, now, &statement, &failure)) {
        problem(statementPath, failure);
        return;
    }
    // A statement that passed but ends soon is only a warning and leaves the result of check()
    // alone. With a margin of 7 days, a check on the 1st at noon warns about an expiry on the 8th
    // at noon, but not about one a second later.
    if (statement.expires <= now.addDays(statementRenewalMargin)) {
        m_warnings << QStringLiteral("%1: expires at %2, within %3 days; run vanto-publish resign")
                          .arg(statementPath, metaInfoStatementTime(statement.expires))
                          .arg(statementRenewalMargin);
    }
}

// The fields that both formats share, read strictly: what the launcher would quietly take as
// empty or 0 is a fault of the tree here.
bool TreeChecker::readEntryFields(const QString &where, const QJsonObject &object, UpdateTree::Entry *entry)
{
    const QJsonValue hash = object.value(QStringLiteral("Hash"));
    const QJsonValue compressedHash = object.value(QStringLiteral("CompressedHash"));
    const QJsonValue count = object.value(QStringLiteral("Count"));
    // toString() is empty for a missing value or one that is not a string, and an empty text is no
    // digest, so "Hash" is required.
    if (!UpdateTree::isDigestText(hash.toString())) {
        problem(where, QStringLiteral("\"Hash\" is not 128 lowercase hexadecimal digits"));
        return false;
    }
    // An absent and an empty "CompressedHash" mean the same: the file is served as is.
    if (!compressedHash.isUndefined() && !compressedHash.toString().isEmpty()
        && !UpdateTree::isDigestText(compressedHash.toString())) {
        problem(where, QStringLiteral("\"CompressedHash\" is not 128 lowercase hexadecimal digits"));
        return false;
    }
    // JSON numbers are doubles. For 2.5, toInt(-1) returns -1, which differs, so it is refused; -1
    // equals its own conversion and is caught by the last test. An absent "Count" passes and
    // becomes 0 below, which means served whole.
    if (!count.isUndefined() && (!count.isDouble() || count.toDouble() != count.toInt(-1) || count.toInt() < 0)) {
        problem(where, QStringLiteral("\"Count\" is not a whole number of parts"));
        return false;
    }
    entry->hash = hash.toString();
    entry->compressedHash = compressedHash.toString();
    entry->count = count.toInt();
    return true;
}

// This document describes a single file, so the entry fields are read from its top level.
void TreeChecker::readFlashMetaInfo(const QString &suffix, QList<UpdateTree::Entry> *entries)
{
    const QString metaPath = UpdateTree::flashMetaInfoPath(suffix);
    QJsonObject object;
    if (!readMetaInfo(metaPath, &object))
        return;
    const QString version = object.value(QStringLiteral("Version")).toString();
    // The text goes into a file name unchanged, so it has to pass before the path is built from
    // it.
    if (!UpdateTree::isVersionText(version)) {
        problem(metaPath, QStringLiteral("\"Version\" is not a version of digits and dots"));
        return;
    }
    UpdateTree::Entry entry;
    entry.serverPath = UpdateTree::flashFilePath(suffix, version);
    if (readEntryFields(metaPath, object, &entry))
        entries->append(entry);
}

// This document lists many files under one version. A faulty file entry is reported and left out,
// and the remaining ones are still checked.
void TreeChecker::readApplicationMetaInfo(const QString &suffix, QList<UpdateTree::Entry> *entries)
{
    const QString metaPath = UpdateTree::applicationMetaInfoPath(suffix);
    QJsonObject object;
    if (!readMetaInfo(metaPath, &object))
        return;
    const KaVersion version(object.value(QStringLiteral("Version")).toString());
    if (version.value() == 0) {
        problem(metaPath, QStringLiteral("\"Version\" is missing or reads as 0"));
        return;
    }
    const QJsonArray files = object.value(QStringLiteral("Files")).toArray();
    if (files.isEmpty()) {
        problem(metaPath, QStringLiteral("\"Files\" is missing or empty"));
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString where = QStringLiteral("%1, file %2").arg(metaPath).arg(i + 1);
        const QJsonObject file = files.at(i).toObject();
        const QString path = file.value(QStringLiteral("Path")).toString();
        // Each continue goes on with the next file of the loop, so a path with either fault never
        // becomes part of a server path.
        switch (versionPathFault(path)) {
        case VersionPathFault::None:
            break;
        case VersionPathFault::OutsideVersionFolder:
            problem(where, QStringLiteral("\"Path\" is not a plain path inside the version folder"));
            continue;
        case VersionPathFault::WindowsName:
            problem(where, QStringLiteral("\"Path\" %1 has a name that Windows changes, refuses or opens as a device")
                               .arg(path));
            ++m_refusedNameCount;
            continue;
        }
        UpdateTree::Entry entry;
        // The folder comes from the parsed version written out again, not from the text in the
        // document.
        entry.serverPath = UpdateTree::applicationFilePath(suffix, version.toString(), path);
        if (readEntryFields(where, file, &entry))
            entries->append(entry);
    }
}

void TreeChecker::checkServedNames(const QList<UpdateTree::Entry> &entries)
{
    QHash<QString, QString> nameByFoldedName;
    for (const UpdateTree::Entry &entry : entries) {
        // The name without its ".partN" ending is enough for this test, as that ending has only a
        // dot, letters and digits, which a URL path carries unchanged.
        const QString servedName = UpdateTree::servedName(entry.serverPath, !entry.compressedHash.isEmpty());
        const QString requested = UpdateTree::requestedPath(servedName);
        if (requested != servedName)
            problem(servedName, QStringLiteral("the launcher asks the update host for \"%1\" instead").arg(requested));
        for (const QString &name : UpdateTree::servedNames(entry)) {
            // The key is the folded name and the value the name as first seen. "/a/X.dll" followed
            // by "/a/x.dll" meets under one key with different values, a clash of letter case;
            // equal values are a true duplicate.
            const QString folded = name.toCaseFolded();
            const auto same = nameByFoldedName.constFind(folded);
            if (same == nameByFoldedName.cend())
                nameByFoldedName.insert(folded, name);
            else if (*same == name)
                problem(name, QStringLiteral("served for two files"));
            else
                problem(name, QStringLiteral("one file with %1 on Windows, where letter case does not count").arg(*same));
        }
    }
}

// Reads the parts in order as one stream. streamHash takes the bytes as they are served, fileHash
// the bytes of the file they yield. The first missing, unreadable or undecodable part ends the
// check of this entry, since a digest over the rest would tell nothing.
void TreeChecker::checkEntry(const UpdateTree::Entry &entry)
{
    const QStringList names = UpdateTree::servedNames(entry);
    for (const QString &name : names) {
        if (!QFileInfo(m_root + name).isFile()) {
            problem(name, QStringLiteral("missing"));
            return;
        }
    }
    const bool compressed = !entry.compressedHash.isEmpty();
    QCryptographicHash streamHash(QCryptographicHash::Keccak_512);
    QCryptographicHash fileHash(QCryptographicHash::Keccak_512);
    // One decoder and one pair of hashes serve all parts, because a part boundary may fall
    // anywhere in the compressed data.
    CompressedStreamDecoder decoder;
    QByteArray buffer(readChunkSize, Qt::Uninitialized);
    for (const QString &name : names) {
        QFile part(m_root + name);
        if (!part.open(QIODevice::ReadOnly)) {
            problem(name, QStringLiteral("cannot read: %1").arg(part.errorString()));
            return;
        }
        qint64 read = 0;
        // read() returns 0 at the end and -1 on an error, so the two are told apart after the
        // loop.
        while ((read = part.read(buffer.data(), readChunkSize)) > 0) {
            streamHash.addData(buffer.constData(), static_cast<int>(read));
            if (!compressed) {
                fileHash.addData(buffer.constData(), static_cast<int>(read));
                continue;
            }
            // Expanded bytes go straight into the hash, so the expanded file is never collected
            // here.
            const auto hashExpanded = [&fileHash](const char *data, int size) { fileHash.addData(data, size); };
            if (!decoder.addData(buffer.constData(), read, hashExpanded)) {
                problem(name, decoder.errorString());
                return;
            }
        }
        if (read < 0) {
            problem(name, QStringLiteral("cannot read: %1").arg(part.errorString()));
            return;
        }
    }
    // Counts the files whose parts were all read, even when a digest turns out wrong below.
    ++m_checkedFileCount;
    const QString servedName = UpdateTree::servedName(entry.serverPath, compressed);
    // Asked only after the last part, since until then more data may follow.
    if (compressed && !decoder.finish()) {
        problem(servedName, decoder.errorString());
        return;
    }
    const QString streamDigest = QString::fromLatin1(streamHash.result().toHex());
    // A compressed file can fail both comparisons and then gets two problems. For a plain file the
    // two digests are equal, so the comparison with "Hash" below covers it.
    if (compressed && streamDigest != entry.compressedHash)
        problem(servedName, QStringLiteral("the served stream's digest %1 differs from \"CompressedHash\"").arg(streamDigest));
    const QString fileDigest = QString::fromLatin1(fileHash.result().toHex());
    if (fileDigest != entry.hash)
        problem(servedName, QStringLiteral("the file's digest %1 differs from \"Hash\"").arg(fileDigest));
}

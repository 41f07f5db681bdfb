/*
 * Turns a browser build folder, a Flash plug-in or both into the tree that an update host serves.
 * publish() first runs the checks, which also normalise the options and collect m_buildFiles, and
 * starts writing only when they have all passed. Each file then goes through publishFile() and
 * writeStream(), which fill an UpdateTree::Entry with digests and part count, and those entries
 * become the JSON written after the files it lists. Methods report failure by returning false with
 * the text in m_errorString. The lists of files, refusals and warnings are only appended to, so a
 * second publish() on the same object would start from the first one's lists.
 */
#include "publisher.h"

#include "compressedstreamencoder.h"
#include "pathcomparison.h"
#include "servedstreamwriter.h"

#include "common/kaversion.h"
#include "download/kametainfo.h"
#include "download/kametainfostatement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <memory>

namespace {
// Bounds the memory a large file takes, and keeps the length of each read within the int that the
// hash is given.
const qint64 readChunkSize = 1024 * 1024;

// The canonical path of the folder path, which need not exist yet: that of its deepest
// existing ancestor followed by the rest.
QString existingCanonicalPath(const QString &path)
{
    // Cleaned of ".." and doubled slashes, so that cutting at the last slash goes up exactly one
    // folder. With only /srv present, /srv/out/new loses "/new", then "/out", and the result is
    // the canonical path of /srv followed by "/out/new".
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // A missing /out has its only slash at 0: no folder name is left to cut, and the result is
        // empty.
        if (slash <= 0)
            return QString();
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    return QFileInfo(existing).canonicalFilePath() + rest;
}

// The fields that a build file and the Flash plug-in have in common. CompressedHash is left out
// for a file written as it is, and Count when it is zero.
QJsonObject entryFields(const UpdateTree::Entry &entry)
{
    QJsonObject object{{QStringLiteral("Hash"), entry.hash}};
    if (!entry.compressedHash.isEmpty())
        object.insert(QStringLiteral("CompressedHash"), entry.compressedHash);
    if (entry.count > 0)
        object.insert(QStringLiteral("Count"), entry.count);
    return object;
}
} // namespace

Publisher::Publisher(const PublishOptions &options)
    : m_options(options), m_suffix(UpdateTree::platformSuffix(options.xp))
{
}

// Returns false so that a caller can report and leave in one statement. A later call replaces the
// text: when both name and key checks fail, errorString() tells of the key while refusedNames()
// holds the lines of both.
bool Publisher::fail(const QString &text)
{
    m_errorString = text;
    return false;
}

QString Publisher::outputPath(const QString &serverPath) const
{
    // Joined without a separator, so serverPath has to begin with a slash.
    return m_options.outputDir + serverPath;
}

bool Publisher::publish()
{
    // checkInputs() comes first because it makes the folders absolute and sets m_buildVersion,
    // which the later steps build their paths from.
    if (!checkInputs() || !listBuildFiles())
        return false;
    // Both run: every cause is reported at once.
    const bool namesFetchable = checkBuildNames();
    const bool keyPrivate = checkKeyIsNotPublished();
    if (!namesFetchable || !keyPrivate || !checkOutputIsFree())
        return false;

    // The meta information is written after the loop. A failure on the way returns with the
    // earlier files still in the output folder, but with no meta information naming them.
    if (!m_options.buildDir.isEmpty()) {
        QJsonArray files;
        for (const QString &path : qAsConst(m_buildFiles)) {
            UpdateTree::Entry entry;
            entry.serverPath = UpdateTree::applicationFilePath(m_suffix, m_buildVersion, path);
            if (!publishFile(m_options.buildDir + path, entry.serverPath, &entry))
                return false;
            QJsonObject file = entryFields(entry);
            file.insert(QStringLiteral("Path"), path);
            files.append(file);
        }
        const QJsonObject meta{{QStringLiteral("Version"), m_buildVersion}, {QStringLiteral("Files"), files}};
        if (!writeMetaInfo(UpdateTree::applicationMetaInfoPath(m_suffix), QJsonDocument(meta).toJson()))
            return false;
    }
    if (!m_options.flashFile.isEmpty()) {
        UpdateTree::Entry entry;
        entry.serverPath = UpdateTree::flashFilePath(m_suffix, m_options.flashVersion);
        if (!publishFile(m_options.flashFile, entry.serverPath, &entry))
            return false;
        // There is a single file here, so its fields stand at the top level beside Version instead
        // of in a Files array.
        QJsonObject meta = entryFields(entry);
        meta.insert(QStringLiteral("Version"), m_options.flashVersion);
        if (!writeMetaInfo(UpdateTree::flashMetaInfoPath(m_suffix), QJsonDocument(meta).toJson()))
            return false;
    }
    return true;
}

bool Publisher::checkInputs()
{
    if (m_options.buildDir.isEmpty() && m_options.flashFile.isEmpty())
        return fail(QStringLiteral("nothing to publish: give a browser build folder, a Flash plug-in or both"));
    if (m_options.outputDir.isEmpty())
        return fail(QStringLiteral("no output folder given"));
    if (m_options.partSize < 0)
        return fail(QStringLiteral("the part size must not be negative"));
    if (!m_options.signingKeyFile.isEmpty()) {
        if (!m_signer.load(m_options.signingKeyFile))
            return fail(m_signer.errorString());
        // The guard is handed the signer, so the signer must have loaded the key by now.
        if (!m_keyGuard.load(m_options.signingKeyFile, m_signer))
            return fail(m_keyGuard.errorString());
    }
    m_options.outputDir = QDir(m_options.outputDir).absolutePath();
    if (!m_options.buildDir.isEmpty()) {
        if (!QFileInfo(m_options.buildDir).isDir())
            return fail(QStringLiteral("no browser build folder at %1").arg(m_options.buildDir));
        if (!UpdateTree::isVersionText(m_options.buildVersion))
            return fail(QStringLiteral("the browser build needs a version such as 2.2.7.201, not \"%1\"")
                            .arg(m_options.buildVersion));
        m_options.buildDir = QDir(m_options.buildDir).absolutePath();
        // The parsed version written out again, not the text as typed, names the folder and goes
        // into the meta information. The Flash version below is only checked and then used as
        // given.
        m_buildVersion = KaVersion(m_options.buildVersion).toString();
    }
    if (!m_options.flashFile.isEmpty()) {
        const QFileInfo flash(m_options.flashFile);
        if (!flash.exists())
            return fail(QStringLiteral("no Flash plug-in file at %1").arg(m_options.flashFile));
        if (!flash.isFile())
            return fail(QStringLiteral("the Flash plug-in %1 is not a file").arg(m_options.flashFile));
        if (!UpdateTree::isVersionText(m_options.flashVersion))
            return fail(QStringLiteral("the Flash plug-in needs a version such as 32.0.0.465, not \"%1\"")
                            .arg(m_options.flashVersion));
    }
    return true;
}

// Every entry of the build folder must be published: anything that is not a readable regular
// file (a dangling link, a device) stops the publication rather than going missing.
bool Publisher::listBuildFiles()
{
    if (m_options.buildDir.isEmpty())
        return true;
    const QDir buildDir(m_options.buildDir);
    // System makes the iterator return dangling links and devices, which would otherwise be
    // skipped without a word; Hidden does the same for dot files. Links to folders are followed,
    // so a listed path may really lie elsewhere, which checkKeyIsNotPublished() looks into.
    QDirIterator it(m_options.buildDir, QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString filePath = it.next();
        const QFileInfo info = it.fileInfo();
        // Folders are only walked through: an empty one leaves no trace in the published tree.
        if (info.isDir())
            continue;
        if (!info.isFile())
            return fail(QStringLiteral("%1 in the browser build is not a regular file").arg(filePath));
        // With the build in /b, the file /b/lib/a.dll is listed as "/lib/a.dll".
        m_buildFiles.append(QLatin1Char('/') + buildDir.relativeFilePath(filePath));
    }
    if (m_buildFiles.isEmpty())
        return fail(QStringLiteral("the browser build folder %1 holds no files").arg(m_options.buildDir));
    // The iterator's order depends on the file system; sorting gives the same build the same Files
    // array each time.
    std::sort(m_buildFiles.begin(), m_buildFiles.end());
    return true;
}

// A file is fetched under the served name only when the launcher's request asks for exactly
// that name (the "_z" and ".partN" endings travel unchanged and complete no "%XX", so the
// server path tells), and it needs a name of its own on a Windows host and a Windows client,
// which ignore letter case; a name that another one's "_z" or ".partN" name could take is
// refused before anything decides whether that other file is compressed or split. The build
// is published for Windows, so every name in it must be one that Windows keeps as written.
// One line per refused file.
bool Publisher::checkBuildNames()
{
    QHash<QString, QString> pathByFoldedPath;
    QStringList windowsNamed;
    for (const QString &path : qAsConst(m_buildFiles)) {
        // Such a path is reported once and kept out of both later comparisons.
        if (!isPlainVersionPath(path)) {
            m_refusedNames << QStringLiteral("%1: a name in its path that Windows changes, refuses or opens as a device")
                                  .arg(m_options.buildDir + path);
            continue;
        }
        windowsNamed << path;
        const QString serverPath = UpdateTree::applicationFilePath(m_suffix, m_buildVersion, path);
        const QString requested = UpdateTree::requestedPath(serverPath);
        if (requested != serverPath) {
            m_refusedNames << QStringLiteral("%1: the launcher would ask the update host for \"%2\" instead of \"%3\"")
                                  .arg(m_options.buildDir + path, requested, serverPath);
        }
        // "/Lib/a.dll" and "/lib/a.dll" fold to one key. The first in sorted order takes it, here
        // the one with the capital, and the second is refused.
        const QString folded = path.toCaseFolded();
        const auto same = pathByFoldedPath.constFind(folded);
        if (same == pathByFoldedPath.cend())
            pathByFoldedPath.insert(folded, path);
        else
            m_refusedNames << QStringLiteral("%1: one file with %2 on Windows, where letter case does not count")
                                  .arg(m_options.buildDir + path, m_options.buildDir + *same);
    }
    // A second pass, because the map must be complete: "/A.dll_z" sorts before "/a.dll", so a
    // check made during the first pass would not yet find the file it collides with.
    for (const QString &path : qAsConst(windowsNamed)) {
        for (const QString &stem : UpdateTree::servedNameStems(path.toCaseFolded())) {
            const QString other = pathByFoldedPath.value(stem);
            if (!other.isEmpty()) {
                m_refusedNames << QStringLiteral("%1: its name may be the \"_z\" or \".partN\" name that %2 is served under")
                                      .arg(m_options.buildDir + path, m_options.buildDir + other);
                break;
            }
        }
    }
    if (!m_refusedNames.isEmpty())
        return fail(QStringLiteral("the launcher could not fetch every file of the build as it is named"));
    return true;
}

// The private key must never become a served file: a published key can never be taken back.
// Every file to serve is compared with the key (see SigningKeyGuard), and a link leaving the
// build folder (which could lead anywhere, the key included) stops the publication.
bool Publisher::checkKeyIsNotPublished()
{
    if (m_options.signingKeyFile.isEmpty())
        return true;
    // checkBuildNames() may have added lines already. Comparing sizes at the end shows whether
    // this check added any of its own.
    const QStringList before = m_refusedNames;
    const QString buildDir = m_options.buildDir.isEmpty() ? QString() : QFileInfo(m_options.buildDir).canonicalFilePath();
    if (m_keyGuard.liesInside(buildDir))
        m_refusedNames << QStringLiteral("%1: the signing key lies inside the build folder %2; keep it elsewhere")
                              .arg(m_options.signingKeyFile, m_options.buildDir);
    // The output folder may not exist yet, and canonicalFilePath() gives an empty string for a
    // missing path.
    if (m_keyGuard.liesInside(existingCanonicalPath(m_options.outputDir)))
        m_refusedNames << QStringLiteral("%1: the signing key lies inside the output folder %2; keep it elsewhere")
                              .arg(m_options.signingKeyFile, m_options.outputDir);
    for (const QString &path : qAsConst(m_buildFiles)) {
        const QString file = m_options.buildDir + path;
        // Resolves links in the folders along the path as well, so a regular file reached through
        // a linked folder also shows its real place.
        const QString target = QFileInfo(file).canonicalFilePath();
        const QString exposure = m_keyGuard.exposure(file);
        if (!exposure.isEmpty())
            m_refusedNames << QStringLiteral("%1: %2").arg(file, exposure);
        else if (!isInsideFolder(target, buildDir))
            m_refusedNames << QStringLiteral("%1: a symbolic link that leads out of the build folder, to %2").arg(file, target);
    }
    // Compared with the key only: the plug-in is named directly and belongs to no folder that it
    // could lead out of.
    if (!m_options.flashFile.isEmpty()) {
        const QString exposure = m_keyGuard.exposure(m_options.flashFile);
        if (!exposure.isEmpty())
            m_refusedNames << QStringLiteral("%1: the Flash plug-in %2").arg(m_options.flashFile, exposure);
    }
#ifndef Q_OS_WIN
    // Windows keeps access rights apart from what QFileInfo reports.
    if (QFileInfo(m_options.signingKeyFile).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        m_warnings << QStringLiteral("the signing key %1 can be read by other users; make it yours alone (chmod 600)")
                          .arg(m_options.signingKeyFile);
#endif
    if (m_refusedNames.size() == before.size())
        return true;
    return fail(QStringLiteral("the signing key would be published"));
}

bool Publisher::checkOutputIsFree()
{
    QStringList taken;
    if (!m_options.buildDir.isEmpty()) {
        // The empty file path makes this the version's own folder, so a folder left by an earlier
        // publication is refused as a whole.
        taken << outputPath(UpdateTree::applicationMetaInfoPath(m_suffix))
              << outputPath(UpdateTree::applicationFilePath(m_suffix, m_buildVersion, QString()));
    }
    if (!m_options.flashFile.isEmpty()) {
        taken << outputPath(UpdateTree::flashMetaInfoPath(m_suffix));
        const QFileInfo flash(outputPath(UpdateTree::flashFilePath(m_suffix, m_options.flashVersion)));
        // The trailing "*" also finds the compressed and split names: for 32.0.0.465.dll it
        // matches 32.0.0.465.dll_z too. A plain existence test would miss those. A missing folder
        // simply lists nothing.
        for (const QString &name : flash.dir().entryList({flash.fileName() + QLatin1Char('*')}, QDir::AllEntries | QDir::System | QDir::Hidden))
            taken << flash.dir().filePath(name);
    }
    for (const QString &path : qAsConst(taken)) {
        // exists() follows links and is false for a dangling one, which occupies the name all the
        // same.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return fail(QStringLiteral("%1 exists already; publish into a new folder or remove it first").arg(path));
    }
    return true;
}

bool Publisher::publishFile(const QString &sourcePath, const QString &serverPath, UpdateTree::Entry *entry)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(sourcePath, source.errorString()));
    const QString folder = QFileInfo(outputPath(serverPath)).path();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the folder %1").arg(folder));

    const bool compressible = quint64(source.size()) <= CompressedStreamEncoder::maxInputSize;
    bool compress = false;
    // A file too large for the compressed layout is an error under All, but is quietly written as
    // it is under Auto.
    switch (m_options.compression) {
    case PublishOptions::Compression::All:
        if (!compressible)
            return fail(QStringLiteral("cannot compress %1: the compressed layout holds sizes below 4 GiB").arg(sourcePath));
        compress = true;
        break;
    case PublishOptions::Compression::Auto:
        compress = compressible;
        break;
    case PublishOptions::Compression::None:
        break;
    }
    // Only an Auto pass that gets dropped turns this false, and then the second call writes the
    // plain file. Under All the compressed stream stays even when it is larger; under None only
    // the second call runs.
    bool shrank = true;
    if (compress && !writeStream(source, true, entry, &shrank))
        return false;
    if ((!compress || !shrank) && !writeStream(source, false, entry, &shrank))
        return false;
    // Counts source files, however many parts each was split into.
    ++m_publishedFileCount;
    return true;
}

// One pass over the source. In automatic mode a compressed stream that stops being smaller than
// the file is dropped at once (*shrank false) and the caller writes the file as it is.
bool Publisher::writeStream(QFile &source, bool compress, UpdateTree::Entry *entry, bool *shrank)
{
    // After a dropped compressed pass the source stands somewhere in the middle.
    if (!source.seek(0))
        return fail(QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
    const qint64 fileSize = source.size();
    const bool dropWhenLarger = compress && m_options.compression == PublishOptions::Compression::Auto;
    ServedStreamWriter writer(outputPath(UpdateTree::servedName(entry->serverPath, compress)), m_options.partSize);
    std::unique_ptr<CompressedStreamEncoder> encoder;
    // The encoder is told the size before it sees any data. The cast keeps the value because
    // publishFile() asks for compression only up to maxInputSize.
    if (compress)
        encoder.reset(new CompressedStreamEncoder(static_cast<quint32>(fileSize)));
    // Taken over the source bytes even when the stream is compressed. In Qt, Keccak_512 differs
    // from Sha3_512 in its padding, so exchanging them would change every Hash.
    QCryptographicHash fileHash(QCryptographicHash::Keccak_512);
    QByteArray buffer(readChunkSize, Qt::Uninitialized);
    QByteArray compressed;
    qint64 total = 0;
    for (;;) {
        const qint64 read = source.read(buffer.data(), readChunkSize);
        if (read < 0)
            return fail(QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
        // The round that reads nothing still runs through the body, because that is where the
        // encoder gets to finish its stream.
        const bool atEnd = read == 0;
        total += read;
        fileHash.addData(buffer.constData(), static_cast<int>(read));
        if (!compress) {
            if (!writer.write(buffer.constData(), read))
                return fail(writer.errorString());
        } else {
            compressed.clear();
            const bool encoded = atEnd ? encoder->finish(&compressed) : encoder->addData(buffer.constData(), read, &compressed);
            if (!encoded)
                return fail(QStringLiteral("cannot compress %1").arg(source.fileName()));
            if (!writer.write(compressed))
                return fail(writer.errorString());
            // An equal size counts as no gain: for a file of 1000 bytes a stream of 1000 is
            // dropped and one of 999 kept. Testing after each chunk ends a hopeless pass early. An
            // empty file is dropped in its first round, since any size is at least 0.
            if (dropWhenLarger && writer.size() >= fileSize) {
                writer.discard();
                *shrank = false;
                return true;
            }
        }
        if (atEnd)
            break;
    }
    // A file that grew or shrank meanwhile no longer matches the size given to the encoder; it is
    // refused before the commit.
    if (total != fileSize)
        return fail(QStringLiteral("%1 changed while it was read").arg(source.fileName()));
    if (!writer.commit())
        return fail(writer.errorString());
    // Filled in only after the commit, so a dropped or failed pass leaves the entry as it was.
    entry->hash = QString::fromLatin1(fileHash.result().toHex());
    entry->compressedHash = compress ? writer.digest() : QString();
    entry->count = writer.partCount();
    *shrank = true;
    return true;
}

// The statement goes first: once the meta information is there, everything it needs is.
bool Publisher::writeMetaInfo(const QString &serverPath, const QByteArray &json)
{
    if (!m_options.signingKeyFile.isEmpty()) {
        // Signs the very bytes written below, and the server path with them. Formatting the JSON
        // again or storing it under another path would no longer match the statement.
        const QByteArray statement = m_signer.statementFile(serverPath, m_options.sequence, m_options.expires, json);
        if (statement.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(serverPath, m_signer.errorString()));
        if (!writeTreeFile(metaInfoStatementPath(serverPath), statement))
            return false;
    }
    return writeTreeFile(serverPath, json);
}

bool Publisher::writeTreeFile(const QString &serverPath, const QByteArray &data)
{
    const QString path = outputPath(serverPath);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return fail(QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).path()));
    // QSaveFile writes to a temporary file and renames it on commit(), so a failed or short write
    // leaves no partial file under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

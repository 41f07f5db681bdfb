#include "kafiledownloader.h"

#include "common/filereplacement.h"
#include "common/filewriting.h"
#include "download/kadigestedfile.h"
#include "download/kadownloadlog.h"
#include "download/kadownloadplatform.h"
#include "download/kaupdateformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Only a plain file is ever read, never through a symbolic link: a FIFO would block the worker
// for good, and a link could lead to a file that someone else can change.
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymbolicLink();
}

// Anything at all of that name, a dangling symbolic link included.
bool isTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymbolicLink();
}

const qint64 chunkSize = 64 * 1024;

// Whether the file system holding path has less room than size bytes, which a failed write
// of that size then ran into.
bool lacksRoom(const QString &path, qint64 size)
{
    const qint64 available = availableDiskSpace(QFileInfo(path).absolutePath());
    return available >= 0 && available < size;
}

} // namespace

KaFileDownloader::KaFileDownloader(const KaDownloadPlan &plan)
    : m_downloadUrlPath(plan.serverPath)
    , m_hash(plan.hash)
    , m_compressedHash(plan.compressedHash)
    , m_dstFilePath(plan.destinationPath)
    , m_count(plan.count)
{
    setTempDownloadedFilePath(plan.stagingPath);
}

KaFileDownloader::~KaFileDownloader()
{
    if (m_file)
        m_file->close();
    // A half-expanded file is of no use to a later run, which would only digest it to find
    // that it does not match.
    discardExpansion();
}

void KaFileDownloader::setTempDownloadedFilePath(const QString &path)
{
    m_tempDownloadedFilePath = path;
    // Children, so that they move to the worker thread with their downloader and die with it.
    if (m_compressedHash.isEmpty()) {
        m_file = new KaDigestedFile(m_tempDownloadedFilePath, this);
    } else {
        m_tempDownloadedCompressedFilePath = QStringLiteral("%1_z").arg(path);
        m_file = new KaDigestedFile(m_tempDownloadedCompressedFilePath, this);
        m_expandedFile = new KaDigestedFile(m_tempDownloadedFilePath, this);
    }
}

void KaFileDownloader::start()
{
    if (m_downloadUrlPath.isEmpty()) {
        downloadLog().warning("download url path is empty, nothing could be started");
        emit finished(false);
        return;
    }

    if (QFile::exists(m_dstFilePath)) {
        if (checkHash(m_dstFilePath, m_hash)) {
            downloadLog().info("DstFile:[%s] is already existed", qUtf8Printable(m_dstFilePath));
            // An earlier run may have ended between the rename and setting the mode.
            emit finished(makeDownloadedFileExecutable(m_dstFilePath, m_dstFilePath));
            return;
        }
        downloadLog().info("DstFile:[%s] is existed, needs to remove", qUtf8Printable(m_dstFilePath));
        if (!QFile::remove(m_dstFilePath)) {
            emit finished(false);
            return;
        }
    }

    if (checkHash(m_tempDownloadedFilePath, m_hash)) {
        // A verified file is only ever put in place, never fetched again; where that fails,
        // it waits for the next attempt.
        const bool placed = moveToDstFile();
        if (placed) {
            downloadLog().info("Temp downloaded file:[%s] is already existed",
                               qUtf8Printable(m_tempDownloadedFilePath));
            // The compressed stream it was expanded from, should a run have ended before its
            // removal, is of no use any more.
            if (!m_tempDownloadedCompressedFilePath.isEmpty())
                QFile::remove(m_tempDownloadedCompressedFilePath);
        }
        emit finished(placed);
    } else if (!m_compressedHash.isEmpty()
               && checkHash(m_tempDownloadedCompressedFilePath, m_compressedHash)) {
        downloadLog().info("Temp downloaded compressed file:[%s] is already existed",
                           qUtf8Printable(m_tempDownloadedCompressedFilePath));
        emit finished(uncompressTempFile() && moveToDstFile());
    } else if (openTempDownloadedFile()) {
        // While a download is under way this asks for the current part again.
        emit downloadUrlPathRequesting(currentDownloadUrlPath());
    } else {
        emit finished(false);
    }
}

void KaFileDownloader::restart()
{
    // A complete but rejected stream is fetched again from the beginning; after a failed
    // part the parts already written are kept and the failed one is asked for again.
    if (m_state == State::Rejected)
        clearDownload();
    start();
}

void KaFileDownloader::handleNetworkDataReceived(const QByteArray &data)
{
    // Once a write has failed, the rest of the part is dropped: the part fails as a whole.
    if (m_state == State::Fetching && m_writeFailure.isEmpty())
        writeReceivedData(data);
    emit dataWritten(data.size());
}

void KaFileDownloader::writeReceivedData(const QByteArray &data)
{
    if (!writeWhole(m_file, data.constData(), data.size())) {
        failWrite(m_file, data.size());
        return;
    }
    // A stream that does not expand is not told apart here: it surfaces as a digest mismatch.
    if (m_expander && !m_expander->addData(data.constData(), data.size())
        && m_expandedFile->error() != QFileDevice::NoError)
        failWrite(m_expandedFile, chunkSize);
}

void KaFileDownloader::failWrite(QFileDevice *file, qint64 size)
{
    m_writeFailure = QStringLiteral("[%1]: %2").arg(file->fileName(), file->errorString());
    file->unsetError();
    downloadLog().warning("Cannot write the downloaded file %s", qUtf8Printable(m_writeFailure));
    emit writeFailed(m_writeFailure, lacksRoom(file->fileName(), size));
}

void KaFileDownloader::handleNetworkFinished(QNetworkReply::NetworkError error, const QString &errorString)
{
    if (error != QNetworkReply::NoError || !m_writeFailure.isEmpty()) {
        // A reply cut off because the file could not be written was logged with that reason.
        if (m_writeFailure.isEmpty()) {
            downloadLog().critical("Download resource failed, error:[%d], error string:[%s], objectName:[%s]",
                                   int(error), qUtf8Printable(errorString), qUtf8Printable(objectName()));
        }
        m_writeFailure.clear();
        // Whatever arrived of the failed part is cut off again, from the digest as well;
        // earlier parts stay. The expansion cannot be cut back: it starts again from the kept
        // parts. Where either fails, the next attempt begins with part 1.
        if (!m_file->cutBackTo(m_partOffset) || (m_expander && !(startExpansion() && expandWorkingFile())))
            clearDownload();
        emit finished(false);
        return;
    }

    m_partOffset = m_file->size();
    ++m_partIndex;
    if (m_partIndex <= m_count) {
        emit downloadUrlPathRequesting(currentDownloadUrlPath());
        return;
    }

    m_file->close();
    const bool verified = matchesHash(m_file->digest(), m_compressedHash.isEmpty() ? m_hash : m_compressedHash);
    m_verifiedIdentity = m_file->identity();
    // A verified stream stays in the staging folder when what follows fails (a full disk, a
    // file held by a scanner): the next attempt takes it from there instead of fetching it
    // again. Only a rejected stream is fetched again, from part 1.
    m_state = verified ? State::Idle : State::Rejected;
    emit finished(verified && (m_compressedHash.isEmpty() || finishExpansion()) && moveToDstFile());
}

QString KaFileDownloader::currentDownloadUrlPath() const
{
    QString path = m_downloadUrlPath;
    if (!m_compressedHash.isEmpty())
        path += QLatin1String("_z");
    if (m_count != 0)
        path = QStringLiteral("%1.part%2").arg(path).arg(m_partIndex);
    return path;
}

bool KaFileDownloader::checkHash(const QString &path, const QString &expected)
{
    // While a download is in progress nothing is complete yet.
    if (m_state == State::Fetching)
        return false;
    if (path.isEmpty() || !QFile::exists(path))
        return false;

    QFile file(path);
    if (!isPlainFile(path) || !file.open(QIODevice::ReadOnly)) {
        downloadLog().warning("File:[%s] cannot open", qUtf8Printable(path));
        return false;
    }
    const QString calculated = updateDigest(&file);
    m_verifiedIdentity = fileIdentity(file.handle());
    file.close();
    // A digest that could not be computed matches nothing, not even an empty expected one.
    if (calculated.isEmpty()) {
        downloadLog().warning("File:[%s] cannot read", qUtf8Printable(path));
        return false;
    }
    return matchesHash(calculated, expected);
}

bool KaFileDownloader::matchesHash(const QString &calculated, const QString &expected) const
{
    if (calculated == expected)
        return true;
    downloadLog().warning("Hash is not matched, calculatedHash:[%s], hash:[%s]",
                          qUtf8Printable(calculated), qUtf8Printable(expected));
    return false;
}

bool KaFileDownloader::makeParentDirectory(const QString &path) const
{
    const QDir dir = QFileInfo(path).absoluteDir();
    if (dir.exists() || dir.mkpath(dir.absolutePath()))
        return true;
    downloadLog().warning("Directory:[%s] couldn't be created", qUtf8Printable(dir.absolutePath()));
    return false;
}

bool KaFileDownloader::createStagingFile(KaDigestedFile *file) const
{
    if (!makeParentDirectory(file->fileName()))
        return false;
    if (isTaken(file->fileName()) && !file->remove()) {
        downloadLog().warning("Cannot remove the old temp downloed file:[%s]",
                              qUtf8Printable(file->fileName()));
        return false;
    }
    if (!file->createNew()) {
        downloadLog().warning("Cannot create the temp downloed file:[%s]",
                              qUtf8Printable(file->fileName()));
        return false;
    }
    return true;
}

bool KaFileDownloader::openTempDownloadedFile()
{
    if (m_state == State::Fetching)
        return true;
    // All or nothing: a working file without its expansion would be taken for a download
    // under way by the next attempt.
    if (!createStagingFile(m_file))
        return false;
    if (m_expandedFile && !startExpansion()) {
        clearDownload();
        return false;
    }
    m_partIndex = 1;
    m_partOffset = 0;
    m_state = State::Fetching;
    return true;
}

bool KaFileDownloader::uncompressTempFile()
{
    if (startExpansion() && expandWorkingFile())
        return finishExpansion();
    discardExpansion();
    return false;
}

bool KaFileDownloader::startExpansion()
{
    discardExpansion();
    if (!createStagingFile(m_expandedFile))
        return false;
    m_expander = std::make_unique<CompressedStreamExpander>(m_expandedFile);
    return true;
}

bool KaFileDownloader::expandWorkingFile()
{
    // Read through a handle of its own: the working file may be open for appending.
    QFile compressed(m_tempDownloadedCompressedFilePath);
    if (!isPlainFile(compressed.fileName()) || !compressed.open(QIODevice::ReadOnly)) {
        downloadLog().warning("File:[%s] cannot open", qUtf8Printable(compressed.fileName()));
        return false;
    }
    QByteArray chunk(int(chunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = compressed.read(chunk.data(), chunkSize);
        if (read == 0)
            return true;
        if (read < 0) {
            downloadLog().warning("File:[%s] cannot read", qUtf8Printable(compressed.fileName()));
            return false;
        }
        // A refused stream is not told apart here: finishExpansion() finds it.
        if (!m_expander->addData(chunk.constData(), read) && m_expandedFile->error() != QFileDevice::NoError) {
            failWrite(m_expandedFile, chunkSize);
            return false;
        }
    }
}

bool KaFileDownloader::finishExpansion()
{
    // A corrupt stream leaves an empty file, which then fails its check like any mismatch.
    if (!m_expander->finish())
        m_expandedFile->cutBackTo(0);
    m_expander.reset();
    m_expandedFile->close();
    const bool ok = matchesHash(m_expandedFile->digest(), m_hash);
    m_verifiedIdentity = m_expandedFile->identity();
    if (ok)
        QFile::remove(m_tempDownloadedCompressedFilePath);
    return ok;
}

void KaFileDownloader::discardExpansion()
{
    m_expander.reset();
    if (m_expandedFile && m_expandedFile->isOpen()) {
        m_expandedFile->close();
        m_expandedFile->remove();
    }
}

bool KaFileDownloader::moveToDstFile()
{
    if (m_tempDownloadedFilePath.isEmpty() || m_dstFilePath.isEmpty()
        || !isPlainFile(m_tempDownloadedFilePath))
        return false;
    if (!makeParentDirectory(m_dstFilePath))
        return false;
    // Verified is only the file whose bytes were digested: should another process have removed
    // it and put another under its name meanwhile, that one is fetched again, never installed.
    if (fileIdentity(m_tempDownloadedFilePath) != m_verifiedIdentity) {
        downloadLog().warning("Temp downloaded file:[%s] is not the file that was verified",
                              qUtf8Printable(m_tempDownloadedFilePath));
        return false;
    }
    // The mode goes with the file: were it set after the move, a run ending in between
    // would leave a program that cannot start under a name that counts as complete.
    if (!makeDownloadedFileExecutable(m_tempDownloadedFilePath, m_dstFilePath))
        return false;
    // Never a half-written file under the destination's name, which the next start would
    // take for complete.
    QString errorString;
    if (moveFileOver(m_tempDownloadedFilePath, m_dstFilePath, &errorString))
        return true;
    downloadLog().warning("Cannot put the file in place: %s", qUtf8Printable(errorString));
    emit writeFailed(errorString, lacksRoom(m_dstFilePath, QFileInfo(m_tempDownloadedFilePath).size()));
    return false;
}

void KaFileDownloader::clearDownload()
{
    m_state = State::Idle;
    m_writeFailure.clear();
    m_partIndex = 1;
    m_partOffset = 0;
    m_file->close();
    if (m_file->exists())
        m_file->remove();
    discardExpansion();
}

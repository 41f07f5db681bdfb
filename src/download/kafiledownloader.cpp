#include "kafiledownloader.h"

#include "common/filereplacement.h"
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

// Files in the staging area are always created afresh (O_EXCL): never opened through whatever
// else has appeared under their name.
const QIODevice::OpenMode createNew = QIODevice::WriteOnly | QIODevice::NewOnly;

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
}

void KaFileDownloader::setTempDownloadedFilePath(const QString &path)
{
    m_tempDownloadedFilePath = path;
    if (!m_compressedHash.isEmpty())
        m_tempDownloadedCompressedFilePath = QStringLiteral("%1_z").arg(path);
    // A child, so that it moves to the worker thread with its downloader and dies with it.
    m_file = new QFile(m_compressedHash.isEmpty() ? m_tempDownloadedFilePath
                                                  : m_tempDownloadedCompressedFilePath,
                       this);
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
            // An earlier run may have ended between the copy and setting the mode.
            emit finished(makeDownloadedFileExecutable(m_dstFilePath));
            return;
        }
        downloadLog().info("DstFile:[%s] is existed, needs to remove", qUtf8Printable(m_dstFilePath));
        if (!QFile::remove(m_dstFilePath)) {
            emit finished(false);
            return;
        }
    }

    if (checkHash(m_tempDownloadedFilePath, m_hash) && moveToDstFile()) {
        downloadLog().info("Temp downloaded file:[%s] is already existed",
                           qUtf8Printable(m_tempDownloadedFilePath));
        emit finished(true);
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
    if (m_downloadCompleted)
        clearDownload();
    start();
}

void KaFileDownloader::handleNetworkDataReceived(const QByteArray &data)
{
    // A short write is not checked here: it surfaces as a digest mismatch.
    if (m_file && m_file->isOpen())
        m_file->write(data);
    emit dataWritten(data.size());
}

void KaFileDownloader::handleNetworkFinished(QNetworkReply::NetworkError error, const QString &errorString)
{
    if (error != QNetworkReply::NoError) {
        downloadLog().critical("Download resource failed, error:[%d], error string:[%s], objectName:[%s]",
                               int(error), qUtf8Printable(errorString), qUtf8Printable(objectName()));
        // Whatever arrived of the failed part is cut off again; earlier parts stay.
        m_file->resize(m_partOffset);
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
    bool ok = m_compressedHash.isEmpty() && checkHash(m_tempDownloadedFilePath, m_hash)
              && moveToDstFile();
    if (!ok) {
        ok = checkHash(m_tempDownloadedCompressedFilePath, m_compressedHash) && uncompressTempFile()
             && moveToDstFile();
    }
    m_downloadCompleted = true;
    emit finished(ok);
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

bool KaFileDownloader::checkHash(const QString &path, const QString &expected) const
{
    // An open working file means a download is in progress: nothing is complete yet.
    if (m_file && m_file->isOpen())
        return false;
    if (path.isEmpty() || !QFile::exists(path))
        return false;

    QFile file(path);
    if (!isPlainFile(path) || !file.open(QIODevice::ReadOnly)) {
        downloadLog().warning("File:[%s] cannot open", qUtf8Printable(path));
        return false;
    }
    const QString calculated = updateDigest(&file);
    file.close();
    // A digest that could not be computed matches nothing, not even an empty expected one.
    if (calculated.isEmpty()) {
        downloadLog().warning("File:[%s] cannot read", qUtf8Printable(path));
        return false;
    }
    if (calculated != expected) {
        downloadLog().warning("Hash is not matched, calculatedHash:[%s], hash:[%s]",
                              qUtf8Printable(calculated), qUtf8Printable(expected));
        return false;
    }
    return true;
}

bool KaFileDownloader::makeParentDirectory(const QString &path) const
{
    const QDir dir = QFileInfo(path).absoluteDir();
    if (dir.exists() || dir.mkpath(dir.absolutePath()))
        return true;
    downloadLog().warning("Directory:[%s] couldn't be created", qUtf8Printable(dir.absolutePath()));
    return false;
}

bool KaFileDownloader::openTempDownloadedFile()
{
    if (m_file->isOpen())
        return true;
    if (!makeParentDirectory(m_tempDownloadedFilePath))
        return false;
    if (isTaken(m_file->fileName()) && !m_file->remove()) {
        downloadLog().warning("Cannot remove the old temp downloed file:[%s]",
                              qUtf8Printable(m_file->fileName()));
        return false;
    }
    // Unbuffered: every byte received lies in the file, never in a growing buffer.
    if (!m_file->open(createNew | QIODevice::Append | QIODevice::Unbuffered)) {
        downloadLog().warning("Cannot create the temp downloed file:[%s]",
                              qUtf8Printable(m_file->fileName()));
        return false;
    }
    m_partOffset = 0;
    return true;
}

bool KaFileDownloader::uncompressTempFile()
{
    if (m_tempDownloadedFilePath.isEmpty() || m_tempDownloadedCompressedFilePath.isEmpty()
        || !isPlainFile(m_tempDownloadedCompressedFilePath))
        return false;
    if (!makeParentDirectory(m_tempDownloadedFilePath))
        return false;
    if (isTaken(m_tempDownloadedFilePath) && !QFile::remove(m_tempDownloadedFilePath))
        return false;

    QFile compressed(m_tempDownloadedCompressedFilePath);
    QFile expanded(m_tempDownloadedFilePath);
    if (!compressed.open(QIODevice::ReadOnly) || !expanded.open(createNew))
        return false;
    // A corrupt stream leaves an empty file, which then fails its check like any mismatch.
    if (!expandCompressedStream(&compressed, &expanded))
        expanded.resize(0);
    compressed.close();
    expanded.close();

    const bool ok = checkHash(m_tempDownloadedFilePath, m_hash);
    if (ok)
        QFile::remove(m_tempDownloadedCompressedFilePath);
    return ok;
}

bool KaFileDownloader::moveToDstFile()
{
    if (m_tempDownloadedFilePath.isEmpty() || m_dstFilePath.isEmpty()
        || !isPlainFile(m_tempDownloadedFilePath))
        return false;
    if (!makeParentDirectory(m_dstFilePath))
        return false;
    // Never a half-written file under the destination's name, which the next start would
    // take for complete.
    QString errorString;
    bool ok = replaceFileWithCopy(m_tempDownloadedFilePath, m_dstFilePath, &errorString);
    if (!ok)
        downloadLog().warning("Cannot put the file in place: %s", qUtf8Printable(errorString));
    QFile::remove(m_tempDownloadedFilePath);
    if (ok)
        ok = makeDownloadedFileExecutable(m_dstFilePath);
    return ok;
}

void KaFileDownloader::clearDownload()
{
    m_downloadCompleted = false;
    m_partIndex = 1;
    m_partOffset = 0;
    m_file->close();
    if (m_file->exists())
        m_file->remove();
}

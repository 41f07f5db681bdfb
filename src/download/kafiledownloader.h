#pragma once

#include "download/kadownloadplan.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class CompressedStreamExpander;
class KaDigestedFile;
class QFileDevice;

// Obtains one file of an update and puts it, verified, at its destination. It reuses what
// already lies on disk and verifies, asks its owner for each missing part of the served
// stream and appends the part to a working file as the bytes arrive, digesting them and
// expanding a compressed stream on the way, so that every byte is handled once. Once the
// digests match, the result is renamed to its destination (copied where the staging folder
// lies on another file system).
//
// Built from a plan in the owner's thread, then moved to a worker thread of its own, where
// every slot runs. It reports each attempt once through finished(); the owner may then call
// restart(). Deleted by the owner with deleteLater() in the worker thread.
class KaFileDownloader : public QObject
{
    Q_OBJECT

public:
    explicit KaFileDownloader(const KaDownloadPlan &plan);
    ~KaFileDownloader() override;

    QString dstFilePath() const { return m_dstFilePath; }

signals:
    // Asks the owner to GET path; connected blocking-queued, so it returns once sent.
    void downloadUrlPathRequesting(const QString &path);
    // Every chunk taken by handleNetworkDataReceived() is acknowledged with its size once it
    // lies in the working file (or was dropped, with no file open): the owner hands out more
    // only as earlier chunks are written.
    void dataWritten(qint64 bytes);
    // A write to the disk failed (reason names the file and the system's words); diskFull when
    // the disk had no room for it. Once per attempt, before its finished(false).
    void writeFailed(const QString &reason, bool diskFull);
    // The one report of an attempt: true when the file verifies at its destination.
    void finished(bool ok);

public slots:
    void start();
    void restart();
    void handleNetworkDataReceived(const QByteArray &data);
    void handleNetworkFinished(QNetworkReply::NetworkError error, const QString &errorString);

private:
    void setTempDownloadedFilePath(const QString &path);
    QString currentDownloadUrlPath() const;
    bool checkHash(const QString &path, const QString &expected);
    bool matchesHash(const QString &calculated, const QString &expected) const;
    bool makeParentDirectory(const QString &path) const;
    bool createStagingFile(KaDigestedFile *file) const;
    bool openTempDownloadedFile();
    bool uncompressTempFile();
    bool startExpansion();
    bool expandWorkingFile();
    bool finishExpansion();
    void discardExpansion();
    bool moveToDstFile();
    void writeReceivedData(const QByteArray &data);
    // Keeps the failure of a write of size bytes to file and tells the owner.
    void failWrite(QFileDevice *file, qint64 size);
    void clearDownload();

    QString m_downloadUrlPath;
    QString m_hash;
    QString m_compressedHash;
    QString m_dstFilePath;
    QString m_tempDownloadedFilePath;
    QString m_tempDownloadedCompressedFilePath;
    enum class State {
        // Nothing open: start() looks at what lies on disk.
        Idle,
        // The working set is open (the working file and, for a compressed stream, the expanded
        // staging file and its expander) and parts are being fetched.
        Fetching,
        // The whole stream arrived and was rejected: the next attempt starts again from part 1.
        Rejected,
    };

    // The working file: the compressed staging file for a compressed stream, else the
    // staging file. Open only while parts are being fetched.
    QPointer<KaDigestedFile> m_file;
    // A compressed stream is expanded into the staging file as its bytes arrive.
    QPointer<KaDigestedFile> m_expandedFile;
    std::unique_ptr<CompressedStreamExpander> m_expander;
    int m_count = 0;
    int m_partIndex = 1;
    // Size of the working file when the current part began: a failed part is cut back to it.
    qint64 m_partOffset = 0;
    // Why the current part could not be written (a full disk, say); empty while it can.
    QString m_writeFailure;
    // Which file (fileIdentity()) the last verification read: only that one is put in place.
    QByteArray m_verifiedIdentity;
    State m_state = State::Idle;
};

#pragma once

#include "common/kainstallfailure.h"
#include "common/kaversion.h"
#include "download/kadownloadplan.h"
#include "download/kaupdaterequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class KaFileDownloader;
class QLockFile;
class QNetworkAccessManager;
class QTimer;

// Downloads a complete update: the Flash and the application meta information, then every
// file they list, one file downloader at a time in a worker thread of its own. It sends
// every request for the workers, retries failed attempts, moves to the other update host
// after every third failure of a run and gives up after twenty failures in a row, or once
// nothing of the update has arrived for noProgressDeadline. While it runs it holds the
// staging folder's lock: a second launcher of the user never works on the same files.
//
// Lives in the main thread, as do its network access manager and every reply.
class KaApplicationDownloader : public QObject
{
    Q_OBJECT

public:
    // Requests go to the first of hosts; the build's update hosts unless a test names others.
    explicit KaApplicationDownloader(const QList<KaUpdateHost> &hosts = updateHosts());
    ~KaApplicationDownloader() override;

    // Read from the application meta information; valid after succeed().
    KaVersion downloadedVersion() const { return m_downloadedVersion; }

    // The Ed25519 public keys (32 raw bytes each) of which one must have signed the statement
    // of every meta information file; empty: unsigned meta information, and no statement is
    // requested. VANTO_UPDATE_PUBLIC_KEYS unless set before download().
    void setMetaInfoPublicKeys(const QList<QByteArray> &keys) { m_metaInfoPublicKeys = keys; }

    // Bounds on what a file download holds in memory: the reply buffers at most
    // fileReadBufferSize bytes, the running file downloader is handed no more once
    // maxUnwrittenBytes it has not yet written are on their way to it, and each
    // networkDataReceived() carries at most forwardChunkSize bytes.
    // The worker writes, expands and digests as fast as the host sends: a short pipeline
    // keeps it busy just as well as a long one.
    static constexpr qint64 fileReadBufferSize = 128 * 1024;
    static constexpr qint64 maxUnwrittenBytes = 128 * 1024;
    static constexpr qint64 forwardChunkSize = 64 * 1024;
    // A served stream (a whole file or one part) longer than this is cut off and counts as a
    // failed attempt: no file of a 32-bit program comes near, and a reply without end would
    // fill the disk.
    static constexpr qint64 maxServedStreamSize = Q_INT64_C(4) * 1024 * 1024 * 1024;

    // Lowers the bound of served streams; for tests, which cannot send 4 GiB.
    void setServedStreamLimit(qint64 bytes) { m_servedStreamLimit = bytes; }

    // After a failure the next attempt waits a random time up to a bound that starts at
    // firstRetryWaitMs and doubles with every failure in a row up to maxRetryWaitMs
    // (exponential backoff with full jitter): an outage of a few seconds is ridden out, and
    // the launchers of many users do not all return to a recovering host at once. Hosts that
    // stay down still end the run within about two minutes. A working host is asked at once.
    static constexpr int firstRetryWaitMs = 250;
    static constexpr int maxRetryWaitMs = 8000;

    // Slow retrieval: a host that sends a byte now and then never trips the stall timer. A
    // meta-information or statement reply must complete within metaInfoDeadline ms, and a
    // file reply must deliver at least fileProgressBytes in every fileProgressWindow ms, which
    // any real connection does many times over; either is cut off as a failed attempt.
    struct SlowRetrievalBounds
    {
        int metaInfoDeadline;
        int fileProgressWindow;
        qint64 fileProgressBytes;
    };
    static constexpr SlowRetrievalBounds defaultSlowRetrievalBounds{30000, 60000, 64 * 1024};
    // Shortens the bounds; for tests, which cannot wait a minute for every case.
    void setSlowRetrievalBounds(const SlowRetrievalBounds &bounds);

    // A run gives up when, over this long, no meta information was accepted and no part or
    // file arrived whole: however the hosts fail, the user learns of it within that time,
    // while a line that fails now and then still gets its twenty attempts for every file.
    static constexpr int noProgressDeadline = 10 * 60 * 1000;
    // Shortens the deadline; for tests.
    void setNoProgressDeadline(int milliseconds) { m_noProgressDeadline = milliseconds; }

public slots:
    // Starts a run, from the meta information on. Files that already lie verified at their
    // destination or in the staging folder are not fetched again.
    void download();

signals:
    // These two feed the running file downloader only.
    void networkDataReceived(const QByteArray &data);
    void networkFinished(QNetworkReply::NetworkError error, const QString &errorString);
    // KaVersion is no meta type: connect in the main thread, directly.
    void downloadedVersionChanged(KaVersion version);
    // 0 to 100: before each file download and once more before succeed().
    void progressValueChanged(int progressValue);
    // Every planned file lies verified at its destination.
    void succeed();
    // A failed attempt is tried again after a wait; failures is the number in a row.
    void retrying(int failures);
    // The run gave up (twenty attempts in a row failed, the deadline passed, the disk is
    // full or another launcher installs); nothing more is requested.
    void failed(const KaInstallFailure &failure);

protected slots:
    void onMetaInfoReplyFinished();
    void onMetaInfoStatementReplyFinished();
    void downloadFiles();
    void downloadMetaInfoFiles();
    void handleFileDownloaderReply();
    void handleFileDownloaderReplyTimeout();
    void onFileDownloaderDownloadUrlPathRequesting(const QString &path);
    void onFileDownloaderDataWritten(qint64 bytes);
    void onFileDownloaderWriteFailed(const QString &reason, bool diskFull);
    void onFileDownloaderFinished(bool ok);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QNetworkReply *sendRequest(const QString &path);
    // True when the finished reply counts, received bytes of body in all; otherwise logs the
    // one line of the failed attempt, with host, path and reason.
    bool isReplyReceived(const QNetworkReply *reply, qint64 received);
    // Sends the meta-information request for path (a meta-information file or its statement),
    // cut off beyond maxSize bytes, after a stall or past the deadline, with finished()
    // connected to onFinished.
    void requestMetaInfo(const QString &path, qint64 maxSize, void (KaApplicationDownloader::*onFinished)());
    // Plans the downloads of a meta-information body; false when it cannot be parsed.
    bool acceptMetaInfo(const QString &path, const QByteArray &body);
    QString statementRequestFailure(const QNetworkReply *reply) const;
    // True when statementFile vouches for body as the meta information at path, with a
    // sequence (*sequence) no lower than this user's launcher has accepted there; otherwise
    // *failure says which check failed.
    bool checkStatement(const QString &path, const QByteArray &body, const QByteArray &statementFile, qint64 *sequence,
                        QString *failure) const;
    void cutOffSlowMetaInfoReply();
    // Cuts the file reply off when it delivered too little in the last window; on every tick.
    void checkFileReplyProgress();
    bool parseApplicationMetaInfo(const QByteArray &data, QList<KaDownloadPlan> *plans);
    bool parseFlashMetaInfo(const QByteArray &data, QList<KaDownloadPlan> *plans);
    // Counts a failed meta-information attempt; false when the run has given up.
    bool failMetaInfoAttempt(const QString &path);
    // Counts a failed attempt, against the current host unless it failed on the local disk;
    // false when the run must give up.
    bool countFailedAttempt(bool againstHost = true);
    // Ends the run: lets the staging folder go and reports why.
    void giveUp(const KaInstallFailure &failure);
    void takeHostRotationStep();
    // The wait before the next step: none to speak of after a success, the backoff after a failure.
    int nextStepDelay() const;
    // True in a slot called by the running file downloader; released ones are no longer heard.
    bool isFromCurrentFileDownloader() const;
    void releaseFileDownloader(KaFileDownloader *downloader);
    // Ends the run's file downloads for good and waits until the worker has finished the
    // step it is in (a digest, an expansion or a copy), so that the process never ends
    // in the middle of one. Called when the event loop ends and on destruction.
    void stopFileDownloads();

    // The meta-information file or its statement being fetched, one request at a time.
    QPointer<QNetworkReply> m_metaInfoReply;
    enum class CutOff { None, Stalled, TooLarge, TooSlow };
    // Why the downloader aborted m_metaInfoReply, if it did.
    CutOff m_metaInfoCutOff = CutOff::None;
    QList<QByteArray> m_metaInfoPublicKeys;
    // A meta-information body waiting for its statement.
    QByteArray m_unverifiedMetaInfo;
    QPointer<QNetworkAccessManager> m_networkAccessManager;
    QList<KaUpdateHost> m_hosts;
    // The meta-information files of every run, and those the current run still needs.
    QStringList m_metaInfoFiles;
    QStringList m_metaInfoPaths;
    QString m_platformSuffix;
    int m_replyPollTimerId = 0;
    // Failures in a row of the current meta information or file.
    int m_retryCount = 0;
    int m_maxRetryWaitMs = maxRetryWaitMs;
    // Failures of the run counted towards the next host rotation.
    int m_hostFailureCount = 0;
    QPointer<QNetworkReply> m_fileReply;
    KaFileDownloader *m_currentFileDownloader = nullptr;
    // Bytes handed to the current file downloader that it has not yet acknowledged.
    qint64 m_unwrittenBytes = 0;
    // Bytes read so far from the current file reply, and their bound.
    qint64 m_servedBytes = 0;
    qint64 m_servedStreamLimit = maxServedStreamSize;
    // Each becomes a KaFileDownloader when its turn comes.
    QList<KaDownloadPlan> m_pendingFileDownloads;
    // Files planned since download(); wraps past 65535 like the progress arithmetic.
    quint16 m_plannedFileCount = 0;
    KaVersion m_downloadedVersion;
    QPointer<QTimer> m_replyTimeoutTimer;
    QPointer<QTimer> m_metaInfoReplyTimeoutTimer;
    QPointer<QTimer> m_metaInfoDeadlineTimer;
    SlowRetrievalBounds m_slowRetrievalBounds = defaultSlowRetrievalBounds;
    // Since the current file request was sent, and (time, bytes served by then) on the ticks
    // of the last window: the oldest at least a window old once one has passed.
    QElapsedTimer m_fileReplyClock;
    QList<std::pair<qint64, qint64>> m_fileReplyProgress;
    // Since the run's last progress: meta information accepted, a part or file received.
    QElapsedTimer m_sinceProgress;
    int m_noProgressDeadline = noProgressDeadline;
    // Why the current file downloader could not write, reported before its finished(false).
    QString m_writeFailure;
    bool m_diskFull = false;
    // Held from download() until the run ends.
    std::unique_ptr<QLockFile> m_stagingLock;
};

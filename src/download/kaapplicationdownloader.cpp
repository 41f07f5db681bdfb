#include "kaapplicationdownloader.h"

#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kostagingfolder.h"
#include "download/kadownloadlog.h"
#include "download/kadownloadplatform.h"
#include "download/kafiledownloader.h"
#include "download/kametainfo.h"
#include "download/kametainfosequencestore.h"
#include "download/kametainfostatement.h"
#include "vantobuildconfig.h"
#include "download/kaproxyfailure.h"
#include "download/kaupdatereply.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <utility>

namespace {

const int stepDelay = 1;
const int busyStepDelay = 100;
const int replyPollInterval = 1000;
// A reply that delivers no bytes for this long is aborted.
const int replyStallTimeout = 10000;
// Far above the size of any real meta-information file.
const qint64 maxMetaInfoSize = 8 * 1024 * 1024;
// Failures in a row after which a run gives up.
const int retryLimit = 20;
// Every this many failures of a run the other host is asked.
const int failuresPerHost = 3;
// How often a wait for the worker's end looks for a request that the worker is blocked on.
const int workerWaitSlice = 10;
const QLatin1String devLogValueName("dev-log-download-url");

} // namespace

KaApplicationDownloader::KaApplicationDownloader(const QList<KaUpdateHost> &hosts)
    : m_hosts(hosts)
{
    qRegisterMetaType<QNetworkReply::NetworkError>();
    qRegisterMetaType<KaInstallFailure>();

    m_replyTimeoutTimer = new QTimer(this);
    m_metaInfoReplyTimeoutTimer = new QTimer(this);
    m_metaInfoDeadlineTimer = new QTimer(this);

    m_platformSuffix = updatePlatformSuffix();
    m_metaInfoFiles << QStringLiteral("/Flash%1/flash.meta.info").arg(m_platformSuffix)
                    << QStringLiteral("/%1%2/latest.meta.info")
                           .arg(QCoreApplication::applicationName(), m_platformSuffix);
    m_metaInfoPublicKeys = parseMetaInfoPublicKeys(QStringLiteral(VANTO_UPDATE_PUBLIC_KEYS));

    m_replyPollTimerId = startTimer(replyPollInterval, Qt::CoarseTimer);
#if VANTO_TEST_SEAMS
    bool bounded = false;
    const int testWaitMs = qEnvironmentVariableIntValue("VANTO_TEST_RETRY_WAIT_MS", &bounded);
    if (bounded)
        m_maxRetryWaitMs = testWaitMs;
#endif

    // Precise: a coarse timer may fire up to 5 % early and cut off a host that was silent for
    // less than the limit.
    m_replyTimeoutTimer->setInterval(replyStallTimeout);
    m_replyTimeoutTimer->setSingleShot(true);
    m_replyTimeoutTimer->setTimerType(Qt::PreciseTimer);
    connect(m_replyTimeoutTimer, &QTimer::timeout, this,
            &KaApplicationDownloader::handleFileDownloaderReplyTimeout);

    // Meta information gets the same stall limit as files, so a host that stops sending
    // cannot hold the run for ever.
    m_metaInfoReplyTimeoutTimer->setInterval(replyStallTimeout);
    m_metaInfoReplyTimeoutTimer->setSingleShot(true);
    m_metaInfoReplyTimeoutTimer->setTimerType(Qt::PreciseTimer);
    connect(m_metaInfoReplyTimeoutTimer, &QTimer::timeout, this, [this] {
        if (m_metaInfoReply && !m_metaInfoReply->isFinished()) {
            m_metaInfoCutOff = CutOff::Stalled;
            abortUpdateReply(m_metaInfoReply, QStringLiteral("stalled for %1 s").arg(replyStallTimeout / 1000));
        }
    });

    m_metaInfoDeadlineTimer->setInterval(m_slowRetrievalBounds.metaInfoDeadline);
    m_metaInfoDeadlineTimer->setSingleShot(true);
    m_metaInfoDeadlineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_metaInfoDeadlineTimer, &QTimer::timeout, this, &KaApplicationDownloader::cutOffSlowMetaInfoReply);

    // The window closed or the launcher quit: the process ends once main() returns, so a
    // worker must not be left in the middle of writing a file.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &KaApplicationDownloader::stopFileDownloads);
}

KaApplicationDownloader::~KaApplicationDownloader()
{
    killTimer(m_replyPollTimerId);
    stopFileDownloads();
    // The workers of released downloaders wait for nothing but their own end.
    for (QThread *thread : findChildren<QThread *>()) {
        thread->quit();
        thread->wait();
    }
}

void KaApplicationDownloader::download()
{
    // A run starts from the meta information, also after one that failed: the plan is made
    // anew, and what already lies verified is taken as it is.
    m_metaInfoPaths = m_metaInfoFiles;
    m_pendingFileDownloads.clear();
    m_downloadedVersion = KaVersion(QString());
    m_plannedFileCount = 0;
    m_retryCount = 0;
    m_hostFailureCount = 0;
    m_sinceProgress.start();
    // Files are verified in the staging folder and then installed: where another user could
    // swap or redirect them, nothing is downloaded at all.
    const QString stagingFolder = KoPath::instance()->tempDir();
    QString problem;
    if (!ensurePrivateFolder(stagingFolder, &problem)) {
        downloadLog().warning("Staging folder [%s] cannot be used: %s", qUtf8Printable(stagingFolder),
                              qUtf8Printable(problem));
        const KaInstallFailure failure{KaInstallFailure::Kind::Download,
                                       QStringLiteral("the staging folder cannot be used: %1").arg(problem)};
        QTimer::singleShot(stepDelay, this, [this, failure] { giveUp(failure); });
        return;
    }
    // Verified bytes are only worth anything while no other launcher of the user removes or
    // rewrites the files under the same names. The lock goes with its holder, even a killed one.
    if (!m_stagingLock) {
        auto lock = std::make_unique<QLockFile>(QStringLiteral("%1/install.lock").arg(stagingFolder));
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0)) {
            const bool held = lock->error() == QLockFile::LockFailedError;
            const KaInstallFailure failure{
                held ? KaInstallFailure::Kind::AnotherInstall : KaInstallFailure::Kind::Download,
                QStringLiteral("the staging folder [%1] cannot be locked: %2")
                    .arg(stagingFolder, held ? QStringLiteral("another launcher installs")
                                             : QStringLiteral("the lock file cannot be made"))};
            QTimer::singleShot(stepDelay, this, [this, failure] { giveUp(failure); });
            return;
        }
        m_stagingLock = std::move(lock);
    }
    QTimer::singleShot(stepDelay, this, &KaApplicationDownloader::downloadMetaInfoFiles);
}

void KaApplicationDownloader::setSlowRetrievalBounds(const SlowRetrievalBounds &bounds)
{
    m_slowRetrievalBounds = bounds;
    m_metaInfoDeadlineTimer->setInterval(bounds.metaInfoDeadline);
}

QNetworkReply *KaApplicationDownloader::sendRequest(const QString &path)
{
    const KaUpdateHost &host = m_hosts.first();
    const QString url = QStringLiteral("%1%2").arg(host.baseUrl, path);
    // Opened anew for every request: the value can be set while the launcher runs.
    const KoRegistryKey key(
        QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\%1").arg(QCoreApplication::applicationName()));
    if (key.contains(devLogValueName))
        downloadLog().warning() << "VantoLauncher Download File Url: " << url;
    downloadLog().info("Download Url: [%s]", qUtf8Printable(url));
    // Made with the first request: a start that only launches the browser never sends one,
    // and the manager loads its network plug-ins when it is made.
    if (!m_networkAccessManager) {
        // The user's proxy, asked for each request. Whether Qt does so by default depends on
        // how it was built (without system proxies, none on Windows): asked for, never assumed.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        m_networkAccessManager = new QNetworkAccessManager(this);
    }
    QNetworkReply *reply = m_networkAccessManager->get(makeUpdateRequest(host, path));
    watchUpdateReply(reply);
    return reply;
}

bool KaApplicationDownloader::isReplyReceived(const QNetworkReply *reply, qint64 received)
{
    const QString failure = updateReplyFailure(reply, received);
    if (failure.isEmpty())
        return true;
    reportProxyFailure(reply);
    downloadLog().warning("Update request [%s] failed: %s", qUtf8Printable(updateReplyRequestUrl(reply).toString()),
                          qUtf8Printable(failure));
    return false;
}

bool KaApplicationDownloader::parseApplicationMetaInfo(const QByteArray &data,
                                                       QList<KaDownloadPlan> *plans)
{
    const KaApplicationMetaInfo info = ::parseApplicationMetaInfo(data, m_platformSuffix);
    if (info.versionRead)
        m_downloadedVersion = info.version;
    if (!info.accepted)
        return false;
    emit downloadedVersionChanged(m_downloadedVersion);
    *plans = info.plans;
    return true;
}

bool KaApplicationDownloader::parseFlashMetaInfo(const QByteArray &data, QList<KaDownloadPlan> *plans)
{
    const KaFlashMetaInfo info = ::parseFlashMetaInfo(data, m_platformSuffix);
    if (!info.accepted)
        return false;
    *plans = {info.plan};
    return true;
}

void KaApplicationDownloader::downloadMetaInfoFiles()
{
    if (m_metaInfoPaths.isEmpty()) {
        QTimer::singleShot(stepDelay, this, &KaApplicationDownloader::downloadFiles);
        return;
    }
    if (m_metaInfoReply)
        return;

    requestMetaInfo(m_metaInfoPaths.first(), maxMetaInfoSize, &KaApplicationDownloader::onMetaInfoReplyFinished);
}

void KaApplicationDownloader::requestMetaInfo(const QString &path, qint64 maxSize,
                                              void (KaApplicationDownloader::*onFinished)())
{
    QNetworkReply *reply = sendRequest(path);
    m_metaInfoReply = reply;
    m_metaInfoCutOff = CutOff::None;
    connect(reply, &QNetworkReply::finished, this, onFinished);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, maxSize] {
        m_metaInfoReplyTimeoutTimer->start();
        // Meta information and statements are small; a body beyond any real one (a host
        // sending without end) is cut off and counts as a failed attempt instead of filling
        // the memory.
        if (reply->bytesAvailable() > maxSize) {
            m_metaInfoCutOff = CutOff::TooLarge;
            abortUpdateReply(reply, QStringLiteral("body longer than %1 bytes").arg(maxSize));
        }
    });
    m_metaInfoReplyTimeoutTimer->start();
    m_metaInfoDeadlineTimer->start();
}

void KaApplicationDownloader::cutOffSlowMetaInfoReply()
{
    if (!m_metaInfoReply || m_metaInfoReply->isFinished())
        return;
    downloadLog().warning("Meta info file [%s] did not complete within %d s, it is cut off",
                          qUtf8Printable(m_metaInfoReply->url().path()), m_slowRetrievalBounds.metaInfoDeadline / 1000);
    m_metaInfoCutOff = CutOff::TooSlow;
    abortUpdateReply(m_metaInfoReply, QStringLiteral("too slow"));
}

void KaApplicationDownloader::onMetaInfoReplyFinished()
{
    if (sender() != m_metaInfoReply)
        return;
    m_metaInfoReplyTimeoutTimer->stop();
    m_metaInfoDeadlineTimer->stop();
    QNetworkReply *reply = m_metaInfoReply;
    const QString path = m_metaInfoPaths.first();

    const QByteArray body = reply->readAll();
    const bool received = isReplyReceived(reply, body.size());
    reply->deleteLater();
    m_metaInfoReply = nullptr;
    // With keys, nothing of the body is read before its statement vouches for it.
    if (received && !m_metaInfoPublicKeys.isEmpty()) {
        m_unverifiedMetaInfo = body;
        requestMetaInfo(metaInfoStatementPath(path), maxMetaInfoStatementSize,
                        &KaApplicationDownloader::onMetaInfoStatementReplyFinished);
        return;
    }

    const bool goOn = (received && acceptMetaInfo(path, body)) || failMetaInfoAttempt(path);
    if (goOn)
        QTimer::singleShot(nextStepDelay(), this, &KaApplicationDownloader::downloadMetaInfoFiles);
}

void KaApplicationDownloader::onMetaInfoStatementReplyFinished()
{
    if (sender() != m_metaInfoReply)
        return;
    m_metaInfoReplyTimeoutTimer->stop();
    m_metaInfoDeadlineTimer->stop();
    QNetworkReply *reply = m_metaInfoReply;
    const QString path = m_metaInfoPaths.first();
    const QByteArray body = std::exchange(m_unverifiedMetaInfo, QByteArray());

    QString failure;
    qint64 sequence = 0;
    bool verified = false;
    const QByteArray statementFile = reply->readAll();
    if (!isReplyReceived(reply, statementFile.size()))
        failure = statementRequestFailure(reply);
    else
        verified = checkStatement(path, body, statementFile, &sequence, &failure);
    if (!verified) {
        downloadLog().warning("Meta info file [%s] signature check failed: %s", qUtf8Printable(path),
                              qUtf8Printable(failure));
    }
    reply->deleteLater();
    m_metaInfoReply = nullptr;

    const bool accepted = verified && acceptMetaInfo(path, body);
    // Only a body that is used raises the bar: a signed body the parsers refuse changes nothing.
    if (accepted)
        KaMetaInfoSequenceStore().raise(path, sequence);
    if (accepted || failMetaInfoAttempt(path))
        QTimer::singleShot(nextStepDelay(), this, &KaApplicationDownloader::downloadMetaInfoFiles);
}

bool KaApplicationDownloader::checkStatement(const QString &path, const QByteArray &body,
                                             const QByteArray &statementFile, qint64 *sequence, QString *failure) const
{
    KaMetaInfoStatement statement;
    if (!checkMetaInfoStatement(statementFile, body, path, m_metaInfoPublicKeys, QDateTime::currentDateTimeUtc(),
                                &statement, failure))
        return false;
    // An older publication, however well signed, would take the user back to an older build;
    // the same statement fetched again is fine.
    const qint64 highest = KaMetaInfoSequenceStore().highest(path);
    if (statement.sequence < highest) {
        *failure = QStringLiteral("sequence %1 is older than %2").arg(statement.sequence).arg(highest);
        return false;
    }
    *sequence = statement.sequence;
    return true;
}

QString KaApplicationDownloader::statementRequestFailure(const QNetworkReply *reply) const
{
    switch (m_metaInfoCutOff) {
    case CutOff::Stalled:
        return QStringLiteral("the statement stalled for %1 s").arg(replyStallTimeout / 1000);
    case CutOff::TooLarge:
        return QStringLiteral("the statement is larger than %1 bytes").arg(maxMetaInfoStatementSize);
    case CutOff::TooSlow:
        return QStringLiteral("the statement did not complete within %1 s").arg(m_slowRetrievalBounds.metaInfoDeadline / 1000);
    case CutOff::None:
        break;
    }
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404)
        return QStringLiteral("the statement is missing");
    return QStringLiteral("the statement cannot be downloaded: %1").arg(updateReplyFailure(reply, 0));
}

bool KaApplicationDownloader::acceptMetaInfo(const QString &path, const QByteArray &body)
{
    QList<KaDownloadPlan> plans;
    if (!parseApplicationMetaInfo(body, &plans) && !parseFlashMetaInfo(body, &plans)) {
        downloadLog().critical("Meta info file [%s] cannot be parsed, host: [%s]", qUtf8Printable(path),
                               qUtf8Printable(m_hosts.first().hostName));
        return false;
    }
    m_sinceProgress.restart();
    placeDownloadPlans(plans, &m_pendingFileDownloads);
    m_plannedFileCount = quint16(m_plannedFileCount + plans.size());
    m_retryCount = 0;
    m_metaInfoPaths.removeAll(path);
    downloadLog().info("Meta info file [%s] is downloaded", qUtf8Printable(path));
    return true;
}

bool KaApplicationDownloader::failMetaInfoAttempt(const QString &path)
{
    // An unusable body counts like a failed request: a host answering with garbage must
    // not keep the run going for ever.
    if (countFailedAttempt())
        return true;
    downloadLog().warning("Meta info file download failed");
    giveUp({KaInstallFailure::Kind::Download, QStringLiteral("meta information [%1] was not obtained").arg(path)});
    return false;
}

bool KaApplicationDownloader::countFailedAttempt(bool againstHost)
{
    if (againstHost)
        takeHostRotationStep();
    ++m_retryCount;
    if (m_retryCount >= retryLimit)
        return false;
    if (m_sinceProgress.elapsed() >= m_noProgressDeadline) {
        downloadLog().warning("Nothing of the update arrived for %lld s, the run gives up",
                              m_sinceProgress.elapsed() / 1000);
        return false;
    }
    emit retrying(m_retryCount);
    return true;
}

void KaApplicationDownloader::giveUp(const KaInstallFailure &failure)
{
    m_stagingLock.reset();
    emit failed(failure);
}

void KaApplicationDownloader::takeHostRotationStep()
{
    ++m_hostFailureCount;
    if (m_hostFailureCount >= failuresPerHost) {
        m_hostFailureCount = 0;
        m_hosts.append(m_hosts.takeFirst());
    }
}

int KaApplicationDownloader::nextStepDelay() const
{
    if (m_retryCount == 0)
        return stepDelay;
    // Full jitter: anywhere from no wait to the bound.
    const int doublings = qMin(m_retryCount - 1, 16);
    const int bound = int(qMin<qint64>(m_maxRetryWaitMs, qint64(firstRetryWaitMs) << doublings));
    return QRandomGenerator::global()->bounded(bound + 1);
}

void KaApplicationDownloader::downloadFiles()
{
    if (m_currentFileDownloader) {
        QTimer::singleShot(busyStepDelay, this, &KaApplicationDownloader::downloadFiles);
        return;
    }
    if (m_plannedFileCount != 0) {
        const quint16 done = quint16(m_plannedFileCount - m_pendingFileDownloads.size());
        emit progressValueChanged(int(done) * 100 / m_plannedFileCount);
    }
    if (m_pendingFileDownloads.isEmpty()) {
        m_stagingLock.reset();
        emit succeed();
        return;
    }

    auto *downloader = new KaFileDownloader(m_pendingFileDownloads.takeFirst());
    m_currentFileDownloader = downloader;
    m_unwrittenBytes = 0;
    m_writeFailure.clear();
    m_diskFull = false;
    connect(this, &KaApplicationDownloader::networkDataReceived, downloader,
            &KaFileDownloader::handleNetworkDataReceived, Qt::QueuedConnection);
    connect(this, &KaApplicationDownloader::networkFinished, downloader,
            &KaFileDownloader::handleNetworkFinished, Qt::QueuedConnection);
    connect(downloader, &KaFileDownloader::downloadUrlPathRequesting, this,
            &KaApplicationDownloader::onFileDownloaderDownloadUrlPathRequesting,
            Qt::BlockingQueuedConnection);
    connect(downloader, &KaFileDownloader::dataWritten, this,
            &KaApplicationDownloader::onFileDownloaderDataWritten, Qt::QueuedConnection);
    connect(downloader, &KaFileDownloader::writeFailed, this,
            &KaApplicationDownloader::onFileDownloaderWriteFailed, Qt::QueuedConnection);
    connect(downloader, &KaFileDownloader::finished, this,
            &KaApplicationDownloader::onFileDownloaderFinished, Qt::QueuedConnection);

    auto *thread = new QThread(this);
    downloader->moveToThread(thread);
    connect(downloader, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::started, downloader, &KaFileDownloader::start);
    thread->start();
}

void KaApplicationDownloader::onFileDownloaderDownloadUrlPathRequesting(const QString &path)
{
    // A released worker may still ask while it winds down; it is answered by returning.
    if (!isFromCurrentFileDownloader())
        return;
    m_fileReply = sendRequest(path);
    m_servedBytes = 0;
    m_fileReplyClock.start();
    m_fileReplyProgress = {{0, 0}};
    // Qt stops reading the socket while this much waits unread, which holds the host back
    // whenever the file downloader falls behind.
    m_fileReply->setReadBufferSize(fileReadBufferSize);
    connect(m_fileReply, &QNetworkReply::readyRead, this,
            &KaApplicationDownloader::handleFileDownloaderReply);
    connect(m_fileReply, &QNetworkReply::finished, this,
            &KaApplicationDownloader::handleFileDownloaderReply);
    m_replyTimeoutTimer->start();
}

void KaApplicationDownloader::handleFileDownloaderReply()
{
    if (!m_fileReply)
        return;
    bool forwarded = false;
    while (m_unwrittenBytes < maxUnwrittenBytes && m_fileReply->bytesAvailable() > 0) {
        // Read no more than is there: a chunk must not hold more memory than its bytes.
        const QByteArray data = m_fileReply->read(qMin(m_fileReply->bytesAvailable(), forwardChunkSize));
        if (data.size() > m_servedStreamLimit - m_servedBytes) {
            downloadLog().warning("Served stream [%s] is longer than %lld bytes, it is cut off",
                                  qUtf8Printable(m_fileReply->url().toString()), m_servedStreamLimit);
            // The reply ends as cancelled, which reaches the worker like any other end and
            // counts as a failed attempt.
            abortUpdateReply(m_fileReply, QStringLiteral("body longer than %1 bytes").arg(m_servedStreamLimit));
            return;
        }
        m_servedBytes += data.size();
        m_unwrittenBytes += data.size();
        emit networkDataReceived(data);
        forwarded = true;
    }
    if (m_fileReply->bytesAvailable() > 0) {
        // The host has delivered; the file downloader holds the rest back. The stall timer
        // starts again once its acknowledgements let data go on, and the end of the reply
        // is reported only after its last byte.
        m_replyTimeoutTimer->stop();
        return;
    }
    if (m_fileReply->isFinished()) {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString failure;
        if (isReplyReceived(m_fileReply, m_servedBytes)) {
            m_sinceProgress.restart();
        } else {
            failure = updateReplyFailure(m_fileReply, m_servedBytes);
            // A reply that Qt took as fine (a short body, a redirect without target) still fails.
            error = m_fileReply->error() != QNetworkReply::NoError ? m_fileReply->error()
                                                                   : QNetworkReply::ProtocolFailure;
        }
        emit networkFinished(error, failure);
        m_fileReply->deleteLater();
        m_fileReply = nullptr;
        m_replyTimeoutTimer->stop();
    } else if (forwarded) {
        m_replyTimeoutTimer->start();
    }
}

void KaApplicationDownloader::handleFileDownloaderReplyTimeout()
{
    if (m_fileReply && !m_fileReply->isFinished())
        abortUpdateReply(m_fileReply, QStringLiteral("stalled for %1 s").arg(replyStallTimeout / 1000));
}

void KaApplicationDownloader::checkFileReplyProgress()
{
    if (!m_fileReply || m_fileReply->isFinished())
        return;
    const qint64 now = m_fileReplyClock.elapsed();
    // Bytes waiting for the file downloader are no delay of the host's: the window starts again.
    if (m_fileReply->bytesAvailable() > 0) {
        m_fileReplyProgress = {{now, m_servedBytes}};
        return;
    }
    m_fileReplyProgress.append({now, m_servedBytes});
    const qint64 window = m_slowRetrievalBounds.fileProgressWindow;
    while (m_fileReplyProgress.size() > 1 && m_fileReplyProgress.at(1).first <= now - window)
        m_fileReplyProgress.removeFirst();
    const std::pair<qint64, qint64> windowStart = m_fileReplyProgress.first();
    const qint64 delivered = m_servedBytes - windowStart.second;
    if (now - windowStart.first < window || delivered >= m_slowRetrievalBounds.fileProgressBytes)
        return;
    downloadLog().warning("Served stream [%s] delivered %lld bytes in its last %lld s, less than %lld, it is cut off",
                          qUtf8Printable(m_fileReply->url().toString()), delivered, window / 1000,
                          m_slowRetrievalBounds.fileProgressBytes);
    // Ends as cancelled, a failed attempt, like a stalled reply.
    abortUpdateReply(m_fileReply, QStringLiteral("too slow"));
}

void KaApplicationDownloader::onFileDownloaderDataWritten(qint64 bytes)
{
    // A released downloader's count no longer matters.
    if (!isFromCurrentFileDownloader())
        return;
    m_unwrittenBytes -= bytes;
    handleFileDownloaderReply();
}

void KaApplicationDownloader::onFileDownloaderWriteFailed(const QString &reason, bool diskFull)
{
    if (!isFromCurrentFileDownloader())
        return;
    m_writeFailure = reason;
    m_diskFull = diskFull;
    // Whatever else the host sends would only be thrown away.
    if (m_fileReply && !m_fileReply->isFinished())
        abortUpdateReply(m_fileReply, QStringLiteral("the file cannot be written"));
}

void KaApplicationDownloader::onFileDownloaderFinished(bool ok)
{
    if (!isFromCurrentFileDownloader())
        return;
    KaFileDownloader *downloader = m_currentFileDownloader;

    if (ok) {
        downloadLog().info("File downloader [%s] download finished",
                           qUtf8Printable(downloader->dstFilePath()));
        releaseFileDownloader(downloader);
        QTimer::singleShot(stepDelay, this, &KaApplicationDownloader::downloadFiles);
        m_retryCount = 0;
        m_sinceProgress.restart();
        return;
    }

    // A full disk is no fault of the host's, and another attempt would fetch the same bytes
    // only to throw them away again: the user has to make room first.
    if (m_diskFull) {
        downloadLog().warning("Not enough disk space for [%s]: %s", qUtf8Printable(downloader->dstFilePath()),
                              qUtf8Printable(m_writeFailure));
        releaseFileDownloader(downloader);
        giveUp({KaInstallFailure::Kind::DiskFull, QStringLiteral("not enough disk space: %1").arg(m_writeFailure)});
        return;
    }
    if (!countFailedAttempt(m_writeFailure.isEmpty())) {
        downloadLog().critical("File downloader [%s] download failed",
                               qUtf8Printable(downloader->dstFilePath()));
        const KaInstallFailure failure{KaInstallFailure::Kind::Download,
                                       QStringLiteral("[%1] was not obtained").arg(downloader->dstFilePath())};
        releaseFileDownloader(downloader);
        giveUp(failure);
        return;
    }
    m_writeFailure.clear();
    downloadLog().warning("File downloader [%s] retry, retrying counts: [%d]",
                          qUtf8Printable(downloader->dstFilePath()), m_retryCount);
    QTimer::singleShot(nextStepDelay(), downloader, &KaFileDownloader::restart);
}

bool KaApplicationDownloader::isFromCurrentFileDownloader() const
{
    // A call queued by a downloader that has since been deleted has no sender any more.
    return m_currentFileDownloader && sender() == m_currentFileDownloader;
}

void KaApplicationDownloader::releaseFileDownloader(KaFileDownloader *downloader)
{
    // Cut off at once: the next downloader's reply must never reach this one.
    disconnect(this, nullptr, downloader, nullptr);
    // Deleted in its worker thread once it is back in its event loop; its thread then ends.
    downloader->deleteLater();
    m_currentFileDownloader = nullptr;
}

void KaApplicationDownloader::stopFileDownloads()
{
    if (m_currentFileDownloader) {
        QThread *worker = m_currentFileDownloader->thread();
        releaseFileDownloader(m_currentFileDownloader);
        // The thread ends once the worker is back in its event loop, after the step it is in,
        // and deletes the downloader on its way out. (The downloader's destroyed() would ask
        // this thread to quit it, and this thread does not take such calls while it waits.)
        worker->quit();
        // The worker may be blocked on a request, which only this thread can take: the queued
        // calls from the worker are delivered while waiting, and as it is released they do
        // nothing but let it go on.
        while (!worker->wait(workerWaitSlice))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    // Nothing touches the staging folder any more.
    m_stagingLock.reset();
}

void KaApplicationDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_replyPollTimerId) {
        handleFileDownloaderReply();
        checkFileReplyProgress();
    } else {
        QObject::timerEvent(event);
    }
}

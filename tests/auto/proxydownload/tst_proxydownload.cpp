#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "download/kaapplicationdownloader.h"

#include "faulthost.h"
#include "fakeproducts.h"
#include "logcapture.h"
#include "nginxhost.h"
#include "productbuild.h"
#include "squidhost.h"
#include "systemproxy.h"
#include "testfiles.h"

#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString buildVersion = QStringLiteral("2.2.8.5");
const QString flashVersion = QStringLiteral("21.0.0.242");
const QString flashMetaPath = QStringLiteral("/Flash/flash.meta.info");
const QString proxyUser = QStringLiteral("vanto");
const QString proxyPassword = QStringLiteral("Pr0xy-Secret-3141");
const QString wrongPassword = QStringLiteral("Wr0ng-Secret-2718");
// chrome.dll, random and so served uncompressed, in three parts.
const int largeFileSize = 3 * 1024 * 1024;
const qint64 partSize = 1024 * 1024;
const int runTimeout = 60000;

enum class Proxy {
    None,          // no proxy set: the update host names do not resolve
    Squid,         // squid, open to all
    SquidWithAuth, // squid, asking for proxyUser and proxyPassword
    Down,          // set, but nothing listens on its port
    Intercepting,  // answers CONNECT itself and meets the tunnel with a certificate of its own
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

QString proxiedHost(int index, quint16 port)
{
    return QStringLiteral("%1:%2").arg(SquidHost::proxiedHostNames().at(index)).arg(port);
}

QUrl proxyUrl(quint16 port, const QString &credentials)
{
    const QString userInfo = credentials.isEmpty() ? QString() : credentials + QLatin1Char('@');
    return QUrl(QStringLiteral("http://%1%2:%3").arg(userInfo, QStringLiteral("127.0.0.1"), QString::number(port)));
}

QString proxyWarning(quint16 proxyPort, const QString &host, int error, const QString &errorString)
{
    return QStringLiteral("Proxy [127.0.0.1:%1] failed for the update host [%2], error: [%3], error string: [%4]")
        .arg(QString::number(proxyPort), host, QString::number(error), errorString);
}

QStringList repeated(const QString &text, int times)
{
    QStringList result;
    for (int i = 0; i < times; ++i)
        result << text;
    return result;
}

// "CONNECT <target> <user> <status>" for each tunnel asked of squid, but the answers that asked
// for credentials.
QStringList tunnelsOf(const SquidHost &proxy)
{
    QStringList result;
    for (const SquidHost::Request &request : proxy.proxyRequests()) {
        if (request.method == QLatin1String("CONNECT") && request.status != 407)
            result << QStringLiteral("%1 %2 %3 %4").arg(request.method, request.target, request.user).arg(request.status);
    }
    return result;
}

// One download run of a downloader whose hosts are the two proxied names on these ports.
struct ProxiedRun
{
    ProxiedRun(quint16 primaryPort, quint16 secondaryPort)
        : downloader({updateHost(proxiedHost(0, primaryPort)), updateHost(proxiedHost(1, secondaryPort))})
        , succeed(&downloader, &KaApplicationDownloader::succeed)
        , failed(&downloader, &KaApplicationDownloader::failed)
    {
    }

    // Starts the run; false when it has not ended in time.
    bool download()
    {
        downloader.download();
        return QTest::qWaitFor([this] { return succeed.size() + failed.size() > 0; }, runTimeout);
    }

    KaApplicationDownloader downloader;
    QSignalSpy succeed;
    QSignalSpy failed;
};

} // namespace

class tst_ProxyDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void throughProxy_data();
    void throughProxy();
    void failingProxy_data();
    void failingProxy();
    void proxyDownMidDownload();

private:
    void verifyInstalled() const;
    void verifyNoSecret(const LogCapture &log, const QString &credentials) const;

    QTemporaryDir m_work;
    ProductBuild m_build{buildVersion, flashVersion};
};

void tst_ProxyDownload::initTestCase()
{
    FakeProducts::useProductNames();
    QVERIFY(m_work.isValid());
    m_build.setLargeFileSize(largeFileSize);
    m_build.setPartSize(partSize);
    QVERIFY2(m_build.publish(m_work.path()), qPrintable(m_build.errorString()));
}

void tst_ProxyDownload::init()
{
    FakeProducts::clearUserState();
    // Every request is also logged as a warning: that line must not give the password away either.
    KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Vanto")).setValue(QStringLiteral("dev-log-download-url"), 1);
    // As with a Qt built without system proxies: the launcher must ask for the system's itself.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void tst_ProxyDownload::verifyInstalled() const
{
    const QString versionDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(), buildVersion);
    for (const QString &file : m_build.files()) {
        const QByteArray expected = TestFiles::read(QStringLiteral("%1/build/%2").arg(m_work.path(), file));
        QVERIFY2(TestFiles::read(QStringLiteral("%1/%2").arg(versionDir, file)) == expected, qPrintable(file));
    }
    QCOMPARE(TestFiles::read(QStringLiteral("%1/%2.dll").arg(KoPath::instance()->flashDir(), flashVersion)),
             TestFiles::read(m_work.filePath(QStringLiteral("flash.dll"))));
}

// Neither the password of credentials ("user:password") nor the Basic credentials made of it
// appear in any message or in any file the launcher keeps.
void tst_ProxyDownload::verifyNoSecret(const LogCapture &log, const QString &credentials) const
{
    const QString password = credentials.section(QLatin1Char(':'), 1);
    if (password.isEmpty())
        return;
    const QList<QByteArray> secrets{password.toUtf8(), credentials.toUtf8().toBase64()};
    for (const LogCapture::Message &message : log.messages()) {
        for (const QByteArray &secret : secrets)
            QVERIFY2(!message.text.toUtf8().contains(secret), qPrintable(message.text));
    }
    const QStringList folders{KoPath::instance()->dataDir(), KoPath::instance()->tempDir(),
                              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
    for (const QString &folder : folders) {
        for (const QString &file : TestFiles::filesBelow(folder)) {
            const QByteArray content = TestFiles::read(file);
            for (const QByteArray &secret : secrets)
                QVERIFY2(!content.contains(secret), qPrintable(file));
        }
    }
}

void tst_ProxyDownload::throughProxy_data()
{
    QTest::addColumn<bool>("basicAuthentication");
    QTest::addColumn<bool>("primaryDown");

    QTest::newRow("open proxy") << false << false;
    QTest::newRow("basic authentication") << true << false;
    // The proxy cannot reach the first host and refuses the tunnel: after three such failures
    // the run goes on with the second host, through the proxy.
    QTest::newRow("tunnel to a host that is down") << false << true;
}

void tst_ProxyDownload::throughProxy()
{
    QFETCH(bool, basicAuthentication);
    QFETCH(bool, primaryDown);
    NginxHost primary(m_build.treePath());
    NginxHost secondary(m_build.treePath());
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    const quint16 primaryPort = primaryDown ? closedPort() : (primary.start() ? primary.port() : 0);
    QVERIFY2(primaryPort != 0, qPrintable(primary.errorString()));
    SquidHost proxy;
    if (basicAuthentication)
        proxy.requireBasicAuthentication(proxyUser, proxyPassword);
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    const QString credentials = basicAuthentication ? QStringLiteral("%1:%2").arg(proxyUser, proxyPassword) : QString();
    SystemProxy system(proxyUrl(proxy.port(), credentials));
    LogCapture log;

    {
        ProxiedRun run(primaryPort, secondary.port());
        QVERIFY(run.download());
        QCOMPARE(run.succeed.size(), 1);
    }
    verifyInstalled();

    // The host names resolve nowhere but in the proxy, and the hosts saw them as the launcher sent them.
    NginxHost &serving = primaryDown ? secondary : primary;
    const QString servingName = primaryDown ? proxiedHost(1, secondary.port()) : proxiedHost(0, primary.port());
    QVERIFY(!serving.requests().isEmpty());
    for (const HostRequest &request : serving.requests())
        QCOMPARE(request.host, servingName);
    // Squid logs a tunnel once its connection is closed, which the end of the run does.
    QTRY_VERIFY(tunnelsOf(proxy).size() >= (primaryDown ? 4 : 1));
    const QStringList tunnels = tunnelsOf(proxy);
    const QString user = basicAuthentication ? proxyUser : QStringLiteral("-");
    const QStringList refused = primaryDown ? repeated(QStringLiteral("CONNECT %1 %2 503").arg(proxiedHost(0, primaryPort), user), 3)
                                            : QStringList();
    QCOMPARE(tunnels.mid(0, refused.size()), refused);
    for (const QString &tunnel : tunnels.mid(refused.size()))
        QCOMPARE(tunnel, QStringLiteral("CONNECT %1 %2 200").arg(servingName, user));

    const QStringList proxyWarnings = log.texts(QtWarningMsg).filter(QStringLiteral("Proxy ["));
    const QStringList expectedWarnings = primaryDown
        ? repeated(proxyWarning(proxy.port(), proxiedHost(0, primaryPort), QNetworkReply::ConnectionRefusedError,
                                QStringLiteral("Connection refused")), 3)
        : QStringList();
    QCOMPARE(proxyWarnings, expectedWarnings);
    verifyNoSecret(log, credentials);
}

void tst_ProxyDownload::failingProxy_data()
{
    QTest::addColumn<int>("proxyKind");
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<bool>("namesProxy");

    const QString right = QStringLiteral("%1:%2").arg(proxyUser, proxyPassword);
    QTest::newRow("no proxy set") << int(Proxy::None) << QString() << int(QNetworkReply::HostNotFoundError)
                                  << QStringLiteral("Host updates-a.vanto.test not found") << false;
    QTest::newRow("basic authentication, wrong password")
        << int(Proxy::SquidWithAuth) << QStringLiteral("%1:%2").arg(proxyUser, wrongPassword)
        << int(QNetworkReply::ProxyAuthenticationRequiredError) << QStringLiteral("Proxy requires authentication") << true;
    QTest::newRow("basic authentication, no credentials")
        << int(Proxy::SquidWithAuth) << QString() << int(QNetworkReply::ProxyAuthenticationRequiredError)
        << QStringLiteral("Proxy requires authentication") << true;
    // Qt reports a proxy it cannot reach with the unknown network error and this text.
    QTest::newRow("proxy down from the start") << int(Proxy::Down) << right << int(QNetworkReply::UnknownNetworkError)
                                               << QStringLiteral("Proxy connection refused") << true;
    // The certificate is refused; the launcher cannot tell who presented it.
    QTest::newRow("proxy presenting its own certificate")
        << int(Proxy::Intercepting) << QString() << int(QNetworkReply::SslHandshakeFailedError)
        << QStringLiteral("SSL handshake failed") << false;
}

void tst_ProxyDownload::failingProxy()
{
    QFETCH(int, proxyKind);
    QFETCH(QString, credentials);
    QFETCH(int, error);
    QFETCH(QString, errorString);
    QFETCH(bool, namesProxy);
    // Real hosts that would serve the update, should a request get through.
    NginxHost primary(m_build.treePath());
    NginxHost secondary(m_build.treePath());
    QVERIFY2(primary.start(), qPrintable(primary.errorString()));
    QVERIFY2(secondary.start(), qPrintable(secondary.errorString()));
    SquidHost squid;
    FaultHost interceptor(0, TestPki::ServerCertificate::Untrusted);
    interceptor.interceptAsProxy();
    quint16 proxyPort = 0;
    switch (Proxy(proxyKind)) {
    case Proxy::None:
        break;
    case Proxy::SquidWithAuth:
        squid.requireBasicAuthentication(proxyUser, proxyPassword);
        Q_FALLTHROUGH();
    case Proxy::Squid:
        QVERIFY2(squid.start(), qPrintable(squid.errorString()));
        proxyPort = squid.port();
        break;
    case Proxy::Down:
        proxyPort = closedPort();
        QVERIFY(proxyPort != 0);
        break;
    case Proxy::Intercepting:
        QVERIFY2(interceptor.start(), qPrintable(interceptor.errorString()));
        proxyPort = interceptor.port();
        break;
    }
    SystemProxy system(proxyPort == 0 ? QUrl() : proxyUrl(proxyPort, credentials));
    LogCapture log;

    {
        ProxiedRun run(primary.port(), secondary.port());
        QVERIFY(run.download());
        QCOMPARE(run.failed.size(), 1);
    }

    // Twenty attempts at the first meta information, three on each host in turn.
    QStringList targets;
    for (int attempt = 0; attempt < 20; ++attempt)
        targets << (attempt / 3 % 2 == 0 ? proxiedHost(0, primary.port()) : proxiedHost(1, secondary.port()));
    QStringList urls;
    for (const QString &target : targets)
        urls << QStringLiteral("Download Url: [https://%1%2]").arg(target, flashMetaPath);
    QCOMPARE(log.texts(QtInfoMsg).filter(QStringLiteral("Download Url: [")), urls);
    QStringList expectedWarnings;
    if (namesProxy) {
        for (const QString &target : targets)
            expectedWarnings << proxyWarning(proxyPort, target, error, errorString);
    }
    QCOMPARE(log.texts(QtWarningMsg).filter(QStringLiteral("Proxy [")), expectedWarnings);
    // Every attempt says why it failed.
    const QStringList failures = log.texts(QtWarningMsg).filter(QStringLiteral("Update request ["));
    QCOMPARE(failures.size(), targets.size());
    for (int attempt = 0; attempt < targets.size(); ++attempt) {
        const QString failure = QStringLiteral("Update request [https://%1%2] failed: ").arg(targets.at(attempt), flashMetaPath);
        QVERIFY2(failures.at(attempt).startsWith(failure), qPrintable(failures.at(attempt)));
    }
    QCOMPARE(log.texts(QtWarningMsg).last(), QStringLiteral("Meta info file download failed"));

    // Nothing reached a host; the intercepting proxy saw the tunnels asked for and no request in them.
    QCOMPARE(primary.requests().size() + secondary.requests().size(), 0);
    if (Proxy(proxyKind) == Proxy::Intercepting)
        QCOMPARE(interceptor.requestedPaths(), targets);
    verifyNoSecret(log, credentials);
}

void tst_ProxyDownload::proxyDownMidDownload()
{
    const auto largeFilePart = [](int number) {
        return QStringLiteral("/Vanto/%1/chrome.dll.part%2").arg(buildVersion).arg(number);
    };
    const QString stalledPart = largeFilePart(2);
    QVERIFY(QFileInfo::exists(m_build.treePath() + stalledPart));
    FaultHost host;
    for (const QString &path : TestFiles::filesBelow(m_build.treePath()))
        host.serveFile(path.mid(m_build.treePath().size()), path);
    // The proxy goes down while this part is on its way.
    host.fail(stalledPart, FaultHost::Fault::Stall, 100000, 1);
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    SquidHost proxy;
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    SystemProxy system(proxyUrl(proxy.port(), QString()));
    LogCapture log;
    const quint16 secondaryPort = closedPort();

    ProxiedRun run(host.port(), secondaryPort);
    // The first failed reply is the part cut off; the proxy comes back once the next attempt
    // has found it down, before the one after.
    int failedReplies = 0;
    bool restarted = false;
    connect(&run.downloader, &KaApplicationDownloader::networkFinished, this,
            [&](QNetworkReply::NetworkError error) {
                if (error != QNetworkReply::NoError && ++failedReplies == 2)
                    restarted = proxy.start();
            });
    run.downloader.download();
    const QString staging = QStringLiteral("%1/update/Application/%2/chrome.dll").arg(KoPath::instance()->tempDir(), buildVersion);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(staging).size() > partSize, runTimeout);
    proxy.stop();
    QVERIFY(QTest::qWaitFor([&] { return run.succeed.size() + run.failed.size() > 0; }, runTimeout));
    QVERIFY2(restarted, qPrintable(proxy.errorString()));
    QCOMPARE(run.succeed.size(), 1);
    verifyInstalled();

    // The cut part was asked for again and none before it: the run resumed where it stood.
    QCOMPARE(host.requestedPaths().filter(QStringLiteral("/chrome.dll.part")),
             (QStringList{largeFilePart(1), stalledPart, stalledPart, largeFilePart(3)}));
    // The cut counts like a cut connection, the attempt that met the proxy down names it.
    const QString destination = QStringLiteral("%1/%2/chrome.dll").arg(KoPath::instance()->applicationDir(), buildVersion);
    QCOMPARE(log.texts(QtWarningMsg).filter(QStringLiteral("retrying counts")),
             (QStringList{QStringLiteral("File downloader [%1] retry, retrying counts: [1]").arg(destination),
                          QStringLiteral("File downloader [%1] retry, retrying counts: [2]").arg(destination)}));
    QCOMPARE(log.texts(QtWarningMsg).filter(QStringLiteral("Proxy [")),
             QStringList{proxyWarning(proxy.port(), proxiedHost(0, host.port()), QNetworkReply::UnknownNetworkError,
                                      QStringLiteral("Proxy connection refused"))});
}

QTEST_GUILESS_MAIN(tst_ProxyDownload)
#include "tst_proxydownload.moc"

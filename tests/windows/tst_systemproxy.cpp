#include "common/kopath.h"
#include "download/kaapplicationdownloader.h"

#include "fakeproducts.h"
#include "logcapture.h"
#include "productbuild.h"
#include "squidlog.h"
#include "systemproxy.h"
#include "testfiles.h"

#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString buildVersion = QStringLiteral("2.2.8.5");
const QString flashVersion = QStringLiteral("21.0.0.242");
const QString flashMetaPath = QStringLiteral("/Flash/flash.meta.info");
// chrome.dll, random and so served uncompressed, in three parts.
const int largeFileSize = 3 * 1024 * 1024;
const qint64 partSize = 1024 * 1024;
const int runTimeout = 60000;

} // namespace

// The launcher's downloads through the proxy that the user's Internet settings name. squid and
// the update host are Linux programs: behind-proxy starts them around this process and says
// in its environment where they are. CTest runs each test function in a process of its own;
// run in one, the second finds the settings changed, as a running launcher would (Qt reads
// them again when the registry says they changed).
class tst_SystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void installsThroughProxy();
    void failsWithoutProxy();

private:
    QString download() const;
    QStringList tunnels() const;
    void verifyInstalled() const;

    QString m_proxy;        // 127.0.0.1:<port>
    QString m_proxyLog;     // where squid's requests are logged as they end
    QStringList m_hosts;    // the two update hosts, names that only the proxy resolves
    QString m_publishDir;   // the host serves its tree folder
    ProductBuild m_build{buildVersion, flashVersion};
};

void tst_SystemProxy::initTestCase()
{
    m_proxy = qEnvironmentVariable("VANTO_TEST_PROXY");
    m_proxyLog = qEnvironmentVariable("VANTO_TEST_PROXY_LOG");
    m_hosts = qEnvironmentVariable("VANTO_TEST_UPDATE_HOSTS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    m_publishDir = qEnvironmentVariable("VANTO_TEST_PUBLISH_DIR");
    QVERIFY2(!m_proxy.isEmpty() && !m_proxyLog.isEmpty() && m_hosts.size() == 2 && !m_publishDir.isEmpty(),
             "no proxy and update host in the environment: run this test through tests/windows/behind-proxy");
    FakeProducts::useProductNames();
    m_build.setLargeFileSize(largeFileSize);
    m_build.setPartSize(partSize);
    QVERIFY2(m_build.publish(m_publishDir), qPrintable(m_build.errorString()));
}

void tst_SystemProxy::init()
{
    FakeProducts::clearUserState();
    // Whether Qt asks the system by default depends on how it was built (this one does, one
    // configured with -no-system-proxies does not): the launcher must ask itself.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

// One download run from the two update hosts: "succeeded", "failed", or what else came of it.
QString tst_SystemProxy::download() const
{
    // Gone at the end of the run, with its connections: squid logs a tunnel once it is closed.
    KaApplicationDownloader downloader({updateHost(m_hosts.at(0)), updateHost(m_hosts.at(1))});
    QSignalSpy succeed(&downloader, &KaApplicationDownloader::succeed);
    QSignalSpy failed(&downloader, &KaApplicationDownloader::failed);
    downloader.download();
    if (!QTest::qWaitFor([&] { return succeed.size() + failed.size() > 0; }, runTimeout))
        return QStringLiteral("no end within %1 ms").arg(runTimeout);
    if (succeed.size() + failed.size() > 1)
        return QStringLiteral("%1 successes and %2 failures").arg(succeed.size()).arg(failed.size());
    return succeed.isEmpty() ? QStringLiteral("failed") : QStringLiteral("succeeded");
}

// "CONNECT <target> <user> <status>" for each tunnel that squid logged.
QStringList tst_SystemProxy::tunnels() const
{
    QStringList result;
    for (const SquidRequest &request : readSquidLog(m_proxyLog)) {
        if (request.method == QLatin1String("CONNECT"))
            result << QStringLiteral("%1 %2 %3 %4").arg(request.method, request.target, request.user).arg(request.status);
    }
    return result;
}

void tst_SystemProxy::verifyInstalled() const
{
    const QString versionDir = QStringLiteral("%1/%2").arg(KoPath::instance()->applicationDir(), buildVersion);
    for (const QString &file : m_build.files()) {
        const QByteArray expected = TestFiles::read(QStringLiteral("%1/build/%2").arg(m_publishDir, file));
        QVERIFY2(TestFiles::read(QStringLiteral("%1/%2").arg(versionDir, file)) == expected, qPrintable(file));
    }
    QCOMPARE(TestFiles::read(QStringLiteral("%1/%2.dll").arg(KoPath::instance()->flashDir(), flashVersion)),
             TestFiles::read(m_publishDir + QStringLiteral("/flash.dll")));
}

void tst_SystemProxy::installsThroughProxy()
{
    SystemProxy system(QUrl(QStringLiteral("http://%1").arg(m_proxy)));

    QCOMPARE(download(), QStringLiteral("succeeded"));
    verifyInstalled();

    // The host names resolve nowhere but in the proxy, which made every tunnel to the first host.
    QTRY_VERIFY(!tunnels().isEmpty());
    for (const QString &tunnel : tunnels())
        QCOMPARE(tunnel, QStringLiteral("CONNECT %1 - 200").arg(m_hosts.first()));
}

void tst_SystemProxy::failsWithoutProxy()
{
    SystemProxy system{QUrl()};
    LogCapture log;
    const QStringList earlierTunnels = tunnels();

    QCOMPARE(download(), QStringLiteral("failed"));

    // Nothing went through the proxy, and the names resolve nowhere else: the run gives up
    // on a host that cannot be found, and no proxy is blamed.
    const QStringList failures = log.texts(QtWarningMsg).filter(QStringLiteral("Update request ["));
    QCOMPARE(failures.size(), 20);
    QCOMPARE(failures.last(),
             QStringLiteral("Update request [https://%1%2] failed: host not found").arg(m_hosts.first(), flashMetaPath));
    QCOMPARE(log.texts(QtWarningMsg).filter(QStringLiteral("Proxy [")), QStringList());
    QCOMPARE(tunnels(), earlierTunnels);
}

QTEST_GUILESS_MAIN(tst_SystemProxy)
#include "tst_systemproxy.moc"

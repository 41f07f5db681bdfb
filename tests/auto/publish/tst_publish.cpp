#include "faulthost.h"
#include "nginxhost.h"
#include "testpki.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    qint64 announcedLength = -1;
    QByteArray body;
};

// GETs url and collects the whole reply; a reply that delivers nothing for a while is
// aborted (QNetworkRequest's transfer timeout), which is how a stall shows. Bodies larger
// than maxBody are aborted once that much has arrived.
Fetched fetch(const QUrl &url, const QSslConfiguration &ssl = TestPki::trustingConfiguration(),
              qint64 maxBody = 64 * 1024 * 1024)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    request.setRawHeader("User-Agent", "tst_publish");
    request.setTransferTimeout(1000);
    QNetworkReply *reply = manager.get(request);
    Fetched fetched;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        fetched.body += reply->readAll();
        if (fetched.body.size() >= maxBody)
            reply->abort();
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(30000))
        reply->abort();
    if (reply->isOpen()) // an aborted reply is closed
        fetched.body += reply->readAll();
    fetched.error = reply->error();
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.announcedLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    delete reply;
    return fetched;
}

} // namespace

Q_DECLARE_METATYPE(FaultHost::Fault)

class tst_Publish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void nginxServesTreeOverTls();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void faultHostPlaysFault_data();
    void faultHostPlaysFault();
    void faultHostFailsFirstRequestsOnly();

private:
    QTemporaryDir m_dir;
};

void tst_Publish::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_Publish::nginxServesTreeOverTls()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("served/Flash"));
    QFile file(m_dir.filePath(QStringLiteral("served/Flash/flash.meta.info")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"Version\": \"1.0.0.1\"}");
    file.close();

    NginxHost host(m_dir.filePath(QStringLiteral("served")));
    QVERIFY2(host.start(), qPrintable(host.errorString()));
    const Fetched fetched = fetch(host.url(QStringLiteral("/Flash/flash.meta.info")));
    QCOMPARE(fetched.error, QNetworkReply::NoError);
    QCOMPARE(fetched.body, QByteArray("{\"Version\": \"1.0.0.1\"}"));
    QCOMPARE(fetch(host.url(QStringLiteral("/Flash/none"))).status, 404);

    QTRY_COMPARE(host.requests().size(), 2);
    const HostRequest first = host.requests().first();
    QCOMPARE(first.path, QStringLiteral("/Flash/flash.meta.info"));
    QCOMPARE(first.host, QStringLiteral("127.0.0.1:%1").arg(host.port()));
    QCOMPARE(first.userAgent, QStringLiteral("tst_publish"));
    QCOMPARE(host.requestedPaths(), QStringList({QStringLiteral("/Flash/flash.meta.info"), QStringLiteral("/Flash/none")}));
}

void tst_Publish::untrustedCertificateFails_data()
{
    QTest::addColumn<bool>("nginx");
    QTest::addColumn<bool>("untrustedCertificate");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("nginx, test CA trusted") << true << false << true << true;
    QTest::newRow("nginx, untrusted certificate") << true << true << true << false;
    QTest::newRow("nginx, system store only") << true << false << false << false;
    QTest::newRow("fault host, test CA trusted") << false << false << true << true;
    QTest::newRow("fault host, untrusted certificate") << false << true << true << false;
}

void tst_Publish::untrustedCertificateFails()
{
    QFETCH(bool, nginx);
    QFETCH(bool, untrustedCertificate);
    QFETCH(bool, trustTestCa);
    QFETCH(bool, succeeds);

    QDir(m_dir.path()).mkpath(QStringLiteral("tls"));
    QFile file(m_dir.filePath(QStringLiteral("tls/file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.close();

    const TestPki::ServerCertificate certificate =
        untrustedCertificate ? TestPki::ServerCertificate::Untrusted : TestPki::ServerCertificate::Trusted;
    NginxHost nginxHost(m_dir.filePath(QStringLiteral("tls")), 0, certificate);
    FaultHost faultHost(0, certificate);
    faultHost.serveFile(QStringLiteral("/file"), file.fileName());
    HostProcess &host = nginx ? static_cast<HostProcess &>(nginxHost) : faultHost;
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    const Fetched fetched = fetch(host.url(QStringLiteral("/file")),
                                  trustTestCa ? TestPki::trustingConfiguration() : QSslConfiguration::defaultConfiguration());
    QCOMPARE(fetched.error, succeeds ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(fetched.body, succeeds ? QByteArray("content") : QByteArray());
}

void tst_Publish::faultHostPlaysFault_data()
{
    QTest::addColumn<FaultHost::Fault>("fault");
    QTest::addColumn<qint64>("argument");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("bodySize");

    // The content is 1000 bytes; see faultHostPlaysFault.
    QTest::newRow("stall") << FaultHost::Fault::Stall << qint64(300) << QNetworkReply::OperationCanceledError << 200 << qint64(300);
    QTest::newRow("cut") << FaultHost::Fault::Cut << qint64(300) << QNetworkReply::RemoteHostClosedError << 200 << qint64(300);
    QTest::newRow("status") << FaultHost::Fault::Status << qint64(503) << QNetworkReply::ServiceUnavailableError << 503 << qint64(6);
    QTest::newRow("garbage") << FaultHost::Fault::Garbage << qint64(5000) << QNetworkReply::NoError << 200 << qint64(5000);
    QTest::newRow("endless") << FaultHost::Fault::Endless << qint64(0) << QNetworkReply::OperationCanceledError << 200 << qint64(-1);
}

void tst_Publish::faultHostPlaysFault()
{
    QFETCH(FaultHost::Fault, fault);
    QFETCH(qint64, argument);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(qint64, bodySize);

    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content.append(static_cast<char>('a' + i % 26));
    FaultHost host;
    host.serveData(QStringLiteral("/file"), content);
    host.fail(QStringLiteral("/file"), fault, argument);
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    const qint64 endlessLimit = 8 * 1024 * 1024;
    const Fetched fetched = fetch(host.url(QStringLiteral("/file")), TestPki::trustingConfiguration(), endlessLimit);
    QCOMPARE(fetched.error, error);
    QCOMPARE(fetched.status, status);
    if (bodySize < 0) {
        QVERIFY(fetched.body.size() >= endlessLimit);
        QCOMPARE(fetched.announcedLength, 0); // no Content-Length
    } else {
        QCOMPARE(fetched.body.size(), bodySize);
    }
    if (fault == FaultHost::Fault::Stall || fault == FaultHost::Fault::Cut) {
        QCOMPARE(fetched.announcedLength, content.size());
        QCOMPARE(fetched.body, content.left(int(argument)));
    }
    if (fault == FaultHost::Fault::Garbage)
        QVERIFY(!fetched.body.contains(content.left(26)));
    QCOMPARE(host.requestedPaths(), QStringList(QStringLiteral("/file")));
}

void tst_Publish::faultHostFailsFirstRequestsOnly()
{
    FaultHost host;
    host.serveData(QStringLiteral("/part"), "whole part");
    host.fail(QStringLiteral("/part"), FaultHost::Fault::Status, 500, 2);
    QVERIFY2(host.start(), qPrintable(host.errorString()));

    QCOMPARE(fetch(host.url(QStringLiteral("/part"))).status, 500);
    QCOMPARE(fetch(host.url(QStringLiteral("/part"))).status, 500);
    const Fetched third = fetch(host.url(QStringLiteral("/part")));
    QCOMPARE(third.status, 200);
    QCOMPARE(third.body, QByteArray("whole part"));
    QCOMPARE(fetch(host.url(QStringLiteral("/other"))).status, 404);

    const QList<HostRequest> requests = host.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.last().path, QStringLiteral("/other"));
    QCOMPARE(requests.last().host, QStringLiteral("127.0.0.1:%1").arg(host.port()));
    QCOMPARE(requests.last().userAgent, QStringLiteral("tst_publish"));
}

QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"

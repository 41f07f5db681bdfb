/*
 * Checks when a failed request counts as a proxy failure, and the text that reports one. The table
 * rows give proxyFailureText() a proxy and a URL and compare the whole message, while a separate
 * test asks isProxyFailure() about errors met with and without a proxy in between.
 */
#include "download/kaproxyfailure.h"

#include <QNetworkProxy>
#include <QtTest>

class tst_ProxyFailure : public QObject
{
    Q_OBJECT

private slots:
    void warningText_data();
    void warningText();
    void directRequestsNeverBlameAProxy();
};

void tst_ProxyFailure::warningText_data()
{
    QTest::addColumn<QNetworkProxy>("proxy");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("text");

    // The [105] is the number of Qt's ProxyAuthenticationRequiredError, which warningText() passes
    // for each row. The square brackets around the placeholders belong to the message, so an IPv6
    // proxy shows as [[::1]:8080].
    const QString text = QStringLiteral("Proxy [%1] failed for the update host [%2], error: [105], error string: [Proxy requires authentication]");
    // The user and password that the proxy URL carried stay out of the text.
    QTest::newRow("credentials")
        << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, QStringLiteral("alice"),
                         QStringLiteral("s3cret"))
        << QUrl(QStringLiteral("https://update1.vanto.cn/Flash/flash.meta.info"))
        << text.arg(QStringLiteral("proxy.example:3128"), QStringLiteral("update1.vanto.cn"));
    QTest::newRow("host with port, IPv6 proxy")
        << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("::1"), 8080)
        << QUrl(QStringLiteral("https://updates-a.vanto.test:28443/Vanto/latest.meta.info"))
        << text.arg(QStringLiteral("[::1]:8080"), QStringLiteral("updates-a.vanto.test:28443"));
}

void tst_ProxyFailure::warningText()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(QUrl, url);
    QFETCH(QString, text);
    QCOMPARE(proxyFailureText(proxy, url, QNetworkReply::ProxyAuthenticationRequiredError,
                              QStringLiteral("Proxy requires authentication")),
             text);
}

void tst_ProxyFailure::directRequestsNeverBlameAProxy()
{
    // A refused connection is the host's own when no proxy stood between.
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    // The same refused connection counts as a proxy failure below, once an HTTP proxy is set, so
    // the verdict rests on the proxy type as well as on the error.
    QVERIFY(!isProxyFailure(QNetworkReply::ConnectionRefusedError, direct));
    QVERIFY(!isProxyFailure(QNetworkReply::UnknownNetworkError, direct));
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128);
    QVERIFY(isProxyFailure(QNetworkReply::ConnectionRefusedError, proxy));
    // The host's own answers and the TLS check are not the proxy's doing.
    QVERIFY(!isProxyFailure(QNetworkReply::ContentNotFoundError, proxy));
    QVERIFY(!isProxyFailure(QNetworkReply::SslHandshakeFailedError, proxy));
}

QTEST_GUILESS_MAIN(tst_ProxyFailure)
#include "tst_proxyfailure.moc"

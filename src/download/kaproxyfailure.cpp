#include "kaproxyfailure.h"

#include "download/kadownloadlog.h"

#include <QNetworkProxy>
#include <QNetworkProxyQuery>
#include <QString>
#include <QUrl>

namespace {

// "host:port", with an IPv6 address in brackets.
QString hostAndPort(const QString &host, int port)
{
    const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return port < 0 ? name : QStringLiteral("%1:%2").arg(name).arg(port);
}

} // namespace

QNetworkProxy updateRequestProxy(const QUrl &url)
{
    // The manager has no proxy or factory of its own, so it asks the application's
    // configuration, as here; of the answer it takes the first entry able to tunnel.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.isTransparentProxy())
            return proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

bool isProxyFailure(QNetworkReply::NetworkError error, const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return false;
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    // An encrypted request never meets the host before its tunnel stands: Qt reports the
    // proxy's refusal of the tunnel as a refused connection or an unknown host, and a proxy
    // that it cannot reach or that breaks off the tunnel's setup as an unknown network error
    // (its text says "Proxy connection refused" and the like).
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

QString proxyFailureText(const QNetworkProxy &proxy, const QUrl &url, QNetworkReply::NetworkError error,
                         const QString &errorString)
{
    return QStringLiteral("Proxy [%1] failed for the update host [%2], error: [%3], error string: [%4]")
        .arg(hostAndPort(proxy.hostName(), proxy.port()), hostAndPort(url.host(), url.port()),
             QString::number(int(error)), errorString);
}

void reportProxyFailure(const QNetworkReply *reply)
{
    const QNetworkProxy proxy = updateRequestProxy(reply->url());
    if (isProxyFailure(reply->error(), proxy)) {
        downloadLog().warning("%s", qUtf8Printable(proxyFailureText(proxy, reply->url(), reply->error(),
                                                                    reply->errorString())));
    }
}

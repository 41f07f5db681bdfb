#pragma once

#include <QNetworkReply>

class QNetworkProxy;
class QString;
class QUrl;

// Telling a failure of the user's proxy from a failure of the update host, and saying so in
// the log. Main thread, like the replies.

// The proxy that a request for url goes through, chosen as the network access manager chooses
// it from the application's proxy configuration: the first entry of the answer that can carry
// an encrypted connection. NoProxy when the request goes out directly.
QNetworkProxy updateRequestProxy(const QUrl &url);

// True when a request that went through proxy failed because of the proxy: it could not be
// reached or found, closed the connection before the tunnel stood, timed out, wanted other
// credentials or refused the tunnel to the host. Never true for a direct request.
bool isProxyFailure(QNetworkReply::NetworkError error, const QNetworkProxy &proxy);

// The warning for such a failure: the proxy by host and port, the host the request was for,
// the error and Qt's text. It never names the proxy's user or password.
QString proxyFailureText(const QNetworkProxy &proxy, const QUrl &url, QNetworkReply::NetworkError error,
                         const QString &errorString);

// Logs the warning when the finished reply failed because of its proxy.
void reportProxyFailure(const QNetworkReply *reply);

/*
 * Decides whether an update reply counts as content and words the reason when it does not.
 * watchUpdateReply() has to come before the headers arrive; it aborts on a wrong status through
 * abortUpdateReply(), and updateReplyFailure() gives the verdict once the reply has finished. What
 * they share sits in dynamic properties of the reply, so it lives exactly as long.
 */
#include "kaupdatereply.h"

#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace {

// The reason the launcher itself gave when it aborted a reply.
const char abortReasonProperty[] = "vantoAbortReason";
// Kept because reply->url() changes when Qt follows a redirect.
const char requestUrlProperty[] = "vantoRequestUrl";

// 304 is not among them, so watchUpdateReply() aborts on it as on a 204.
bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// 0 when no HTTP answer came, as after a refused connection.
int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString errorReason(const QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connection reset by the host");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS: %1").arg(reply->errorString());
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("more than %1 redirects").arg(maxUpdateRedirects);
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("redirected to [%1], not HTTPS on the same host")
            .arg(QString::fromLatin1(reply->rawHeader(QByteArrayLiteral("Location"))));
    default:
        break;
    }
    if (reply->error() >= QNetworkReply::ProxyConnectionRefusedError
        && reply->error() <= QNetworkReply::UnknownProxyError)
        return QStringLiteral("proxy: %1").arg(reply->errorString());
    // A 404 has an error code without a case above, so it ends here as "status 404".
    if (const int status = httpStatus(reply))
        return QStringLiteral("status %1").arg(status);
    return QStringLiteral("error %1: %2").arg(int(reply->error())).arg(reply->errorString());
}

} // namespace

void watchUpdateReply(QNetworkReply *reply)
{
    reply->setProperty(requestUrlProperty, reply->url());
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const int status = httpStatus(reply);
        // Qt follows a redirect or fails it, and ends a reply of status 400 or more with an
        // error of its own.
        if (status != 0 && status != 200 && status < 400 && !isRedirectStatus(status))
            abortUpdateReply(reply, QStringLiteral("status %1").arg(status));
    });
}

QUrl updateReplyRequestUrl(const QNetworkReply *reply)
{
    return reply->property(requestUrlProperty).toUrl();
}

// The reason is stored first because abort() emits finished() before it returns, and a handler may
// call updateReplyFailure() at once. An empty reason counts as none.
void abortUpdateReply(QNetworkReply *reply, const QString &reason)
{
    reply->setProperty(abortReasonProperty, reason);
    reply->abort();
}

QString updateReplyFailure(const QNetworkReply *reply, qint64 received)
{
    // Asked before error(), which after an abort tells only that the operation was cancelled.
    const QString abortReason = reply->property(abortReasonProperty).toString();
    if (!abortReason.isEmpty())
        return abortReason;
    if (reply->error() != QNetworkReply::NoError)
        return errorReason(reply);
    // A redirect without a target ends here, as does any status that slipped past the headers.
    const int status = httpStatus(reply);
    if (status != 200)
        return QStringLiteral("status %1").arg(status);
    // Without an announced length, as in a chunked answer, received goes unchecked. The two
    // numbers are comparable because makeUpdateRequest() asks for the identity encoding, so Qt
    // inflates nothing.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != received)
        return QStringLiteral("short body, %1 of %2 bytes").arg(received).arg(length.toLongLong());
    return QString();
}

#pragma once

#include <QtGlobal>

class QNetworkReply;
class QString;
class QUrl;

// What makes an update reply count, and why one did not. Only status 200 counts, checked as
// soon as the headers arrive, so that the body of any other answer (a redirect's page, an
// empty 204, a 206 of another range) is never taken for content. Main thread.

constexpr int maxUpdateRedirects = 3;

// Watches reply, sent with makeUpdateRequest(), from its headers on: any other status aborts
// it, with the reason kept for updateReplyFailure().
void watchUpdateReply(QNetworkReply *reply);

// The URL that reply was sent for, before any redirect.
QUrl updateReplyRequestUrl(const QNetworkReply *reply);

// Aborts reply for reason, which updateReplyFailure() then gives.
void abortUpdateReply(QNetworkReply *reply, const QString &reason);

// Why the finished reply does not count, in words for the log ("connection refused",
// "status 404", "TLS: ..."); empty when it counts: no error, status 200 and, where the host
// announced a length, exactly that many bytes received.
QString updateReplyFailure(const QNetworkReply *reply, qint64 received);

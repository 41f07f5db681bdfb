#include "kaupdaterequest.h"

#include "common/kosettings.h"
#include "download/kaextracacertificates.h"
#include "download/kaupdatereply.h"
#include "vantobuildconfig.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

KaUpdateHost updateHost(const QString &hostName)
{
    return {QStringLiteral("%1://%2").arg(QStringLiteral("https"), hostName), hostName};
}

QList<KaUpdateHost> updateHosts()
{
    return {updateHost(QStringLiteral(VANTO_PRIMARY_UPDATE_HOST)),
            updateHost(QStringLiteral(VANTO_SECONDARY_UPDATE_HOST))};
}

QString updateUserAgent()
{
    return QStringLiteral("%1/%2 %3").arg(QCoreApplication::applicationName(),
                                          KoSettings::instance()->launcherExecutable(),
                                          QStringLiteral(VANTO_LAUNCHER_VERSION));
}

QNetworkRequest makeUpdateRequest(const KaUpdateHost &host, const QString &path)
{
    QNetworkRequest request(QUrl(QStringLiteral("%1%2").arg(host.baseUrl, path), QUrl::TolerantMode));
    request.setRawHeader(QByteArrayLiteral("Host"), host.hostName.toLatin1());
    request.setRawHeader(QByteArrayLiteral("User-Agent"), updateUserAgent().toLatin1());
    // Asked for as served: Qt would otherwise ask for gzip and inflate whatever came, without
    // bound, before a digest or a size limit could look at it.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    // Followed only to the same scheme, host and port: a redirect never leaves the update host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxUpdateRedirects);
    request.setSslConfiguration(updateSslConfiguration());
    return request;
}

QSslConfiguration updateSslConfiguration()
{
    // Built once, with the first request: reading the system's roots up front costs a little,
    // on the install path only.
    static const QSslConfiguration configuration =
        makeUpdateSslConfiguration(QSslCertificate::fromData(extraCaCertificatesPem(), QSsl::Pem));
    return configuration;
}

QSslConfiguration makeUpdateSslConfiguration(const QList<QSslCertificate> &extraCaCertificates)
{
    QSslConfiguration result = QSslConfiguration::defaultConfiguration();
    // Setting the list turns Qt's loading of roots on demand off.
    result.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraCaCertificates);
    result.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return result;
}

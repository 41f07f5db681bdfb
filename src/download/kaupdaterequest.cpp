#include "kaupdaterequest.h"

#include "common/kosettings.h"
#include "download/kaextracacertificates.h"
#include "vantobuildconfig.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

namespace {

KaUpdateHost updateHost(const QString &hostName)
{
    return {QStringLiteral("%1://%2").arg(QStringLiteral("https"), hostName), hostName};
}

} // namespace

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
    request.setSslConfiguration(updateSslConfiguration());
    return request;
}

QSslConfiguration updateSslConfiguration()
{
    // Built once: reading the system store is costly. Verification stays at its default,
    // VerifyPeer, for every request.
    static const QSslConfiguration configuration = [] {
        QSslConfiguration result = QSslConfiguration::defaultConfiguration();
        result.setCaCertificates(QSslConfiguration::systemCaCertificates()
                                 + QSslCertificate::fromData(extraCaCertificatesPem(), QSsl::Pem));
        result.setPeerVerifyMode(QSslSocket::VerifyPeer);
        return result;
    }();
    return configuration;
}

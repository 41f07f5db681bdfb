#pragma once

#include <QList>
#include <QString>

class QNetworkRequest;
class QSslCertificate;
class QSslConfiguration;

// One update host: requests go to "https://" + name, and name is sent in the "Host" header.
// A name with a port ("127.0.0.1:28443") is used whole in both places.
struct KaUpdateHost
{
    QString baseUrl;
    QString hostName;
};

// The update host of a host setting: a name, or name:port.
KaUpdateHost updateHost(const QString &hostName);

// The primary and then the secondary update host fixed at build time.
QList<KaUpdateHost> updateHosts();

// "Vanto/Vanto-Launcher.exe 2.2.7.201": application name, launcher file name, own version.
QString updateUserAgent();

// The GET request for a server path (beginning with "/") on host: the "Host", "User-Agent"
// and "Accept-Encoding: identity" headers, redirects followed only on the same host, at most
// maxUpdateRedirects hops, and certificates checked against the trusted authorities.
QNetworkRequest makeUpdateRequest(const KaUpdateHost &host, const QString &path);

// TLS settings of every update request: peer verification against exactly the system's roots
// and the authorities compiled into the build.
QSslConfiguration updateSslConfiguration();

// The same with the given extra authorities. The list of authorities is set whole: nothing is
// looked up on demand later, in particular not in the Unix certificate folders that Qt asks
// OpenSSL to consult, which on Windows lie at the root of the current drive, where any user
// can create them.
QSslConfiguration makeUpdateSslConfiguration(const QList<QSslCertificate> &extraCaCertificates);

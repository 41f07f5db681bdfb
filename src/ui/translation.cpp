#include "translation.h"

#include "common/kosettings.h"
#include "vantobuildconfig.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTranslator>

bool loadTranslation(QTranslator &translator)
{
    QString tag;
    if (QLocale::system().language() != QLocale::English)
        tag = QStringLiteral("zh-cn");
    if (tag.isEmpty())
        return false;
    return translator.load(QStringLiteral(":/translations/launcher-") + tag + QStringLiteral(".qm"));
}

QString failureTextWithDownloadLink()
{
    // The download page is a build setting: it enters as a placeholder so that the catalogue
    // holds no address and one catalogue serves every build.
    return QObject::tr("Download failed!!<br/>Please retry later or download latest version "
                       "<a href=\"%1/%2/%3\">%4</a>")
        .arg(QStringLiteral(VANTO_DOWNLOAD_PAGE_URL), QCoreApplication::applicationName(),
             KoSettings::instance()->launcherExecutable(), KoSettings::instance()->displayName());
}

#include "translation.h"

#include "common/kosettings.h"
#include "vantobuildconfig.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>

bool loadTranslation(QTranslator &translator)
{
    // The language the user reads the system in (Windows' display language), not that of the
    // formats for numbers and dates, which an English system set to German formats would give.
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty() && QLocale(languages.first()).language() == QLocale::English)
        return false;
    return translator.load(QStringLiteral(":/translations/launcher-zh-cn.qm"));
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

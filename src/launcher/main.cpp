#include "common/kolog.h"
#include "common/kopath.h"
#include "common/kosettings.h"
#include "launcher/kalauncher.h"
#include "launching/detachedcommand.h"
#include "ui/translation.h"
#include "ui/uiresources.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTranslator>

#ifdef Q_OS_WIN
#include <openssl/crypto.h>
#endif

namespace {

const QLatin1String namePrefix("Vanto");
// Empty in this product; other editions of the browser carry a suffix such as "2".
const QLatin1String nameSuffix("");

// Whether this launcher runs from the browser file of the older folder layout. As text the
// comparison ignores letter case and separator direction, as Windows paths do; failing that,
// the two name one file once symlinks are resolved (the own path has them resolved on Linux,
// the data path may hold one), else the launcher would take the older browser for another
// program and start itself.
bool isRunningAsPastBrowser(const KaLauncher &launcher)
{
    const QString pastBrowser = launcher.pastBrowserPath();
    const auto normalized = [](const QString &path) { return QDir::toNativeSeparators(path).toLower(); };
    return normalized(QCoreApplication::applicationFilePath()) == normalized(pastBrowser) || isOwnExecutable(pastBrowser);
}

void showAnotherLauncherRunning()
{
    const QString displayName = KoSettings::instance()->displayName();
    QMessageBox box(QMessageBox::Warning, displayName,
                    QObject::tr("Another %1 is already running, please try again later.").arg(displayName),
                    QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

// Takes exactly one path per start. Only the download path runs the event loop; every
// other path finishes its work synchronously and returns 0.
int dispatch()
{
    setLogDirectory(QStringLiteral("%1/log").arg(KoPath::instance()->dataDir()));
    installLogHandler();

    KaLauncher launcher;
    if (launcher.isPreUpdatingBrowserRunning()) {
        launcher.executePreUpdatingBrowser();
        return 0;
    }
    // The installed browser starts even while another launcher runs.
    if (launcher.mode() == 1) {
        launcher.execute();
        return 0;
    }
    if (launcher.isAnotherLauncherRunning()) {
        if (launcher.isStartedByMaintenanceTool()) {
            QMessageLogger().info("Another installing launcher is already running, current launcher must be close");
            return 0;
        }
        if (launcher.isStartedByOtherLauncher()) {
            QMessageLogger().info("Another installing launcher is already running, current launcher is executed "
                                  "by user, start the older browser");
            launcher.executePreUpdatingBrowser();
            return 0;
        }
        if (isRunningAsPastBrowser(launcher)) {
            launcher.executePreUpdatingBrowser();
            return 0;
        }
        if (launcher.pastBrowserExists()) {
            launcher.executePastBrowser();
            return 0;
        }
        QMessageLogger().info("Another launcher is already running, show alert message");
        showAnotherLauncherRunning();
        return 0;
    }

    launcher.showInstallingWidget();
    launcher.install();
    return QApplication::exec();
}

#ifdef Q_OS_WIN
// OpenSSL would read a configuration file named by OPENSSL_CONF or kept in its compiled-in
// folder, and such a file can name engines and providers, code that OpenSSL then loads and
// runs. Initialised first without one, OpenSSL stays as the program was built: a process
// configures OpenSSL once, so Qt's own initialisation, which asks for the configuration, loads
// none. Linux keeps the system's configuration, which only the administrator can change.
bool initOpenSslWithoutConfiguration()
{
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    if (!initOpenSslWithoutConfiguration()) {
        qCritical("OpenSSL cannot be initialised");
        return 1;
    }
#endif
    QApplication application(argc, argv);
    initUiResources();

    // The translator must be in place before the display name is translated.
    QTranslator translator;
    if (loadTranslation(translator))
        QCoreApplication::installTranslator(&translator);

    KoSettings *settings = KoSettings::instance();
    settings->init(namePrefix, nameSuffix);
    // The application name must be set before anything asks KoPath for a directory.
    QCoreApplication::setApplicationName(namePrefix + nameSuffix);
    settings->setDisplayName(QObject::tr("Vanto") + nameSuffix);

    return dispatch();
}

#include "common/kolog.h"
#include "common/kopath.h"
#include "common/kosettings.h"
#include "launcher/installmodule.h"
#include "launcher/kalauncher.h"
#include "launching/detachedcommand.h"
#include "ui/translation.h"
#include "ui/uiresources.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

#include <cstdlib>
#include <memory>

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

// The process's application object with the translator on it. The decision of a start needs
// no GUI, so it is made with a core application object, which also works where no display
// can be opened; the paths that show something replace it with the GUI application object of
// the install module.
class LauncherApplication
{
public:
    LauncherApplication(int &argc, char **argv)
        : m_argc(argc)
        , m_argv(argv)
        , m_application(std::make_unique<QCoreApplication>(argc, argv))
    {
        initUiResources();
        m_translated = loadTranslation(m_translator);
        if (m_translated)
            QCoreApplication::installTranslator(&m_translator);
    }

    // The install module with the GUI application object in place; null when the module
    // cannot be loaded. The application name and attributes belong to the process and carry
    // over; the translator is installed on the new object.
    KaInstallModule *gui()
    {
        KaInstallModule *module = installModule();
        if (module && !m_gui) {
            m_application.reset();
            m_application = module->startGuiApplication(m_argc, m_argv);
            if (m_translated)
                QCoreApplication::installTranslator(&m_translator);
            m_gui = true;
        }
        return module;
    }

private:
    int &m_argc;
    char **m_argv;
    std::unique_ptr<QCoreApplication> m_application;
    QTranslator m_translator;
    bool m_translated = false;
    bool m_gui = false;
};

// Takes exactly one path per start. Only the download path runs the event loop; every
// other path finishes its work synchronously and returns 0. Without the install module the
// paths that show something fail with the module's warning in the log.
int dispatch(LauncherApplication &application)
{
    setLogDirectory(QStringLiteral("%1/log").arg(KoPath::instance()->dataDir()));
    installLogHandler();

    KaLauncher launcher;
    if (launcher.isPreUpdatingBrowserRunning()) {
        launcher.executePreUpdatingBrowser();
        return 0;
    }
    // The installed browser starts even while another launcher runs.
    if (launcher.mode() == KaLauncher::Mode::StartInstalled) {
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
        KaInstallModule *gui = application.gui();
        if (!gui)
            return EXIT_FAILURE;
        gui->showAnotherLauncherRunning();
        return 0;
    }

    KaInstallModule *gui = application.gui();
    if (!gui)
        return EXIT_FAILURE;
    launcher.showInstallingWidget();
    launcher.install();
    return gui->exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // The translator must be in place before the display name is translated.
    LauncherApplication application(argc, argv);

    KoSettings *settings = KoSettings::instance();
    settings->init(namePrefix, nameSuffix);
    // The application name must be set before anything asks KoPath for a directory.
    QCoreApplication::setApplicationName(namePrefix + nameSuffix);
    settings->setDisplayName(QObject::tr("Vanto") + nameSuffix);

    return dispatch(application);
}

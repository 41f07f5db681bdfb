#include "installmodule.h"

#include "common/kosettings.h"
#include "download/kaapplicationdownloader.h"
#include "launcher/kalauncher.h"
#include "ui/highdpi.h"
#include "ui/kalauncherinstallingwidget.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdlib>

#ifdef Q_OS_WIN
#include <openssl/crypto.h>
#endif

// The install module's side of the controller: the window and the one application downloader.
class KaGuiInstallSide : public KaInstallSide
{
public:
    explicit KaGuiInstallSide(KaLauncher *launcher)
        : m_installingWidget(new KaLauncherInstallingWidget)
    {
        m_installingWidget->setWindowTitle(KoSettings::instance()->displayName());

        const KaApplicationDownloader *downloader = KaApplicationDownloader::instance();
        QObject::connect(downloader, &KaApplicationDownloader::progressValueChanged, launcher,
                         &KaLauncher::onDownloaderProgressValueChanged);
        QObject::connect(downloader, &KaApplicationDownloader::succeed, launcher, &KaLauncher::onDownloaderSucceed);
        QObject::connect(downloader, &KaApplicationDownloader::failed, launcher, &KaLauncher::onDownloaderFailed);
        QObject::connect(downloader, &KaApplicationDownloader::retrying, launcher, &KaLauncher::onDownloaderRetrying);
        QObject::connect(m_installingWidget, &KaLauncherInstallingWidget::retryRequested, launcher,
                         &KaLauncher::install);
    }

    ~KaGuiInstallSide() override
    {
        if (m_installingWidget) {
            m_installingWidget->hide();
            m_installingWidget->deleteLater();
        }
    }

    KaLauncherInstallingWidget *installingWidget() override { return m_installingWidget; }

    void showInstallingWidget() override
    {
        if (m_installingWidget)
            m_installingWidget->show();
    }

    bool isShowingWindow() const override { return m_installingWidget && m_installingWidget->isVisible(); }

    void setInfoText(const QString &text) override
    {
        if (m_installingWidget)
            m_installingWidget->setInfoText(text);
    }

    void setProgressValue(int value) override
    {
        if (m_installingWidget)
            m_installingWidget->setProgressValue(value);
    }

    void offerRetry(bool offered) override
    {
        if (m_installingWidget)
            m_installingWidget->setRetryOffered(offered);
    }

    void warn(const QString &text) override
    {
        QMessageBox::warning(m_installingWidget, KoSettings::instance()->displayName(), text, QMessageBox::Ok,
                             QMessageBox::Ok);
    }

    void download() override { KaApplicationDownloader::instance()->download(); }

    KaVersion downloadedVersion() const override { return KaApplicationDownloader::instance()->downloadedVersion(); }

private:
    QPointer<KaLauncherInstallingWidget> m_installingWidget;
};

class KaGuiInstallModule : public KaInstallModule
{
public:
    std::unique_ptr<QCoreApplication> startGuiApplication(int &argc, char **argv) override
    {
#ifdef Q_OS_WIN
        // OpenSSL would read a configuration file named by OPENSSL_CONF or kept in its
        // compiled-in folder, and such a file can name engines and providers, code that OpenSSL
        // then loads and runs. Initialised first without one, OpenSSL stays as the program was
        // built: a process configures OpenSSL once, so Qt's own initialisation loads none. Linux
        // keeps the system's configuration, which only the administrator can change.
        if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
            QMessageLogger().critical("OpenSSL cannot be initialised");
            std::exit(EXIT_FAILURE);
        }
#endif
        enableHighDpiScaling();
        return std::make_unique<QApplication>(argc, argv);
    }

    std::unique_ptr<KaInstallSide> makeInstallSide(KaLauncher *launcher) override
    {
        return std::make_unique<KaGuiInstallSide>(launcher);
    }

    void showAnotherLauncherRunning() override
    {
        const QString displayName = KoSettings::instance()->displayName();
        QMessageBox box(QMessageBox::Warning, displayName,
                        QObject::tr("Another %1 is already running, please try again later.").arg(displayName),
                        QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    }

    int exec() override { return QApplication::exec(); }
};

extern "C" KaInstallModule *vantoInstallModule()
{
    static KaGuiInstallModule module;
    return &module;
}

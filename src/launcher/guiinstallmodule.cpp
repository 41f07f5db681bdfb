#include "installmodule.h"

#include "common/kosettings.h"
#include "download/kaapplicationdownloader.h"
#include "ui/highdpi.h"
#include "ui/kalauncherinstallingwidget.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdlib>

#ifdef Q_OS_WIN
#include <openssl/crypto.h>
#endif

// The install module's side of the controller: the window and the application downloader it
// owns, whose signals it passes on as its own.
class KaGuiInstallSide : public KaInstallSide
{
public:
    KaGuiInstallSide()
        : m_installingWidget(new KaLauncherInstallingWidget)
    {
        m_installingWidget->setWindowTitle(KoSettings::instance()->displayName());

        connect(&m_downloader, &KaApplicationDownloader::progressValueChanged, this,
                &KaInstallSide::progressValueChanged);
        connect(&m_downloader, &KaApplicationDownloader::retrying, this, &KaInstallSide::retrying);
        connect(&m_downloader, &KaApplicationDownloader::succeed, this, &KaInstallSide::succeeded);
        connect(&m_downloader, &KaApplicationDownloader::failed, this, &KaInstallSide::failed);
        connect(m_installingWidget, &KaLauncherInstallingWidget::retryRequested, this, &KaInstallSide::retryRequested);
    }

    ~KaGuiInstallSide() override
    {
        if (m_installingWidget) {
            m_installingWidget->hide();
            m_installingWidget->deleteLater();
        }
    }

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

    void download() override { m_downloader.download(); }

    KaVersion downloadedVersion() const override { return m_downloader.downloadedVersion(); }

private:
    QPointer<KaLauncherInstallingWidget> m_installingWidget;
    // Destroyed right after the window is hidden; its destructor lets a file download's worker
    // finish the step it is in.
    KaApplicationDownloader m_downloader;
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

    std::unique_ptr<KaInstallSide> makeInstallSide() override { return std::make_unique<KaGuiInstallSide>(); }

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

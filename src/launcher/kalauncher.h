#pragma once

#include "common/kainstallfailure.h"
#include "common/kaversion.h"
#include "launching/pause.h"
#include "launching/productprocesses.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class KaInstallSide;
class KoRegistryKey;
class QSharedMemory;

// The one controller of a launcher run, made on the entry function's stack. Construction
// reads the launcher options, decides the mode, registers the run executable and tidies the
// launcher-path list when the installation is complete and claims the single-instance
// segment. The window and the downloader, the install side, come from the install module
// (installmodule.h) when first needed, and need the GUI application object then. Main
// thread; every operation blocks it.
class KaLauncher : public QObject
{
    Q_OBJECT

public:
    // Takes the options from the process's own arguments.
    explicit KaLauncher(QObject *parent = nullptr);
    // Takes the options from the given arguments, program path first.
    KaLauncher(const QStringList &arguments, QObject *parent);
    ~KaLauncher() override;

    // What this start does, decided on construction; the numbers are those of the log line.
    enum class Mode {
        // The installed browser is complete and is started at once.
        StartInstalled = 1,
        // The latest build is downloaded and installed first.
        InstallFirst = 2,
    };
    Mode mode() const { return m_mode; }
    QString launcherPath() const { return m_launcherPath; }
    QString launcherVersion() const { return m_launcherVersion; }
    // Takes this install side instead of the install module's, its signals connected to the
    // slots below; tests of the controller hand it one of their own. Replaces one made before.
    void setInstallSide(std::unique_ptr<KaInstallSide> side);

    // True when another launcher holds the single-instance segment (logged at info level).
    bool isAnotherLauncherRunning() const;
    bool isStartedByMaintenanceTool() const;
    bool isStartedByOtherLauncher() const;
    bool isStartedWithLauncherOptions() const;
    // The run executable, a complete version and a Flash plug-in are all present.
    bool isInstallationComplete() const;
    bool isAutoRunRegistered() const;
    // Writes the run executable's native path as the Run value, unconditionally.
    void registerAutoRun();
    // Adds the launcher's own file to the launcher-path list unless it is listed already.
    void registerLauncherPath();
    // Removes repeated paths (the oldest entry stays) and paths of missing files.
    void pruneLauncherPaths();
    // "GpuSwitcherMode" of the GPU switcher key; 0 when absent or not a number.
    int gpuSwitcherMode() const;
    void showInstallingWidget();

    // A process runs the pre-updating copy Vanto2-Last.exe (any letter case).
    bool isPreUpdatingBrowserRunning() const;
    // The browser of the older folder layout, and whether an entry exists there.
    QString pastBrowserPath() const;
    bool pastBrowserExists() const;

public slots:
    // Shows "Connect to host..." and starts the download; the rest of the flow follows the
    // downloader's and the installer's signals. Also what the window's "Try again" asks for.
    void install();
    // Starts the installed browser: the version whose maintenance service runs, else the
    // newest complete one. Waits up to about six seconds for the service, and retries another
    // launcher's file for up to five; while the installing window is on screen it keeps
    // handling events meanwhile, otherwise the whole start is synchronous.
    void execute();
    // Starts the pre-updating copy of the older folder layout.
    void executePreUpdatingBrowser();
    // Starts the browser of the older folder layout.
    void executePastBrowser();

protected slots:
    // Deliberately left unconnected (KaVersion is no meta type, and connected it would end a
    // run whose newest installed version already matches even when the run executable or the
    // plug-in is what is missing): tells the user the build is there and quits.
    void onDownloaderVersionChanged(KaVersion version);
    // The bar stops at 99 until the installation has succeeded.
    void onDownloaderProgressValueChanged(int progressValue);
    // Installs the downloaded version in a worker thread.
    void onDownloaderSucceed();
    // Says why in the window and offers to try again, unless the launcher quits by itself.
    void onDownloaderFailed(const KaInstallFailure &failure);
    // Says that the launcher waits to try again.
    void onDownloaderRetrying(int failures);
    // Registers the run executable again and starts the browser; the event loop ends a second later.
    void onInstallerSucceed();
    void onInstallerFailed(const QString &reason);

private:
    // The window and the downloader, made by the install module on the first call; null when
    // the module cannot be loaded. Status texts and progress go to the window only once it
    // exists: a start that never shows it does not make it.
    KaInstallSide *installSide();
    void setInfoText(const QString &text);
    // Ends the event loop a second from now.
    void quitLater();
    void parseArguments(const QStringList &arguments);
    void createSingleInstanceSegment();
    // Tries the versions newest first, emptying the list; true once one browser started.
    bool startBrowser(QList<KaVersion> &versions);
    // Puts a copy of this launcher over the file of the launcher that started it; the pauses
    // between attempts pass as given.
    void replaceOtherLauncherFile(Pause pause);

    Mode m_mode = Mode::InstallFirst;
    QPointer<KoRegistryKey> m_runSettings;
    QPointer<KoRegistryKey> m_gpuSwitcherSettings;
    QString m_gpuSwitcherModeName;
    QPointer<KoRegistryKey> m_launcherSettings;
    QString m_launcherPath;
    QString m_launcherVersion;
    QString m_preUpdatingBrowserName;
    QString m_pastBrowserName;
    std::unique_ptr<KaInstallSide> m_installSide;
    QString m_sharedMemoryKey;
    QPointer<QSharedMemory> m_sharedMemory;
    // What the last isPreUpdatingBrowserRunning() saw of the other products in the same pass
    // over the processes. Every start asks that question right before execute(), which then
    // begins with this instead of reading every process again.
    mutable std::optional<RunningProducts> m_productsSeen;
};

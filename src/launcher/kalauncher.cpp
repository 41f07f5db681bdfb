/*
 * Takes one launcher run from its options and the installed state to a started browser.
 * Construction settles the mode. execute() then starts the browser directly, while install()
 * begins a download whose signals lead through an installer thread to onInstallerSucceed(), which
 * starts a browser too. Both ways share the install side, which is made on demand, so steps that
 * merely report status test the member instead of creating it. The registry keys have to exist
 * before anything is registered or pruned.
 */
#include "kalauncher.h"

#include "launcher/installmodule.h"
#include "launcher/singleinstance.h"

#include "common/filereplacement.h"
#include "common/kopath.h"
#include "common/koregistrykey.h"
#include "common/kosettings.h"
#include "launching/browsercommandline.h"
#include "launching/detachedcommand.h"
#include "launching/flashfolder.h"
#include "launching/kainstaller.h"
#include "launching/kainventory.h"
#include "launching/productprocesses.h"
#include "ui/translation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

const int singleInstanceSegmentSize = 1024;
// The bar shows 100 only once the installation has succeeded.
const int lastDownloadProgressValue = 99;
const int quitDelayMilliseconds = 1000;
// Attempts, one second apart, to put this launcher over the file of the launcher that
// started it; that launcher may still be running from its file for a moment.
const int launcherReplacementAttempts = 5;
const int launcherReplacementPauseMs = 1000;

// Shared by isAutoRunRegistered() and registerAutoRun(), so that the one looks for the value the
// other writes.
QString runValueName()
{
    return QCoreApplication::applicationName() + QStringLiteral("_Run");
}

// Folders that do not exist are left out, so a version with neither extension gives an empty list.
QStringList existingExtensionPaths(const KaVersion &version)
{
    const QString versionDir = KoPath::instance()->versionDir(version);
    QStringList paths;
    for (const QLatin1String name : {QLatin1String("lineSelector"), QLatin1String("screenshot")}) {
        const QString path = QStringLiteral("%1/extensions/%2").arg(versionDir, name);
        if (QDir(path).exists())
            paths << path;
    }
    return paths;
}

} // namespace

// Needs the application object: without one, arguments() gives an empty list and the options would
// be lost.
KaLauncher::KaLauncher(QObject *parent)
    : KaLauncher(QCoreApplication::arguments(), parent)
{
}

KaLauncher::KaLauncher(const QStringList &arguments, QObject *parent)
    : QObject(parent)
    , m_gpuSwitcherModeName(QStringLiteral("GpuSwitcherMode"))
    , m_preUpdatingBrowserName(QStringLiteral("Vanto2-Last.exe"))
    , m_pastBrowserName(QStringLiteral("Vanto.exe"))
{
    parseArguments(arguments);

    // Claimed in either mode. A failure does not stop the construction: the error state is logged
    // below and read again by isAnotherLauncherRunning().
    createSingleInstanceSegment();

    const QString applicationName = QCoreApplication::applicationName();
    // No parent is passed for the three keys; the destructor releases them. The tests below use
    // them without a null check, so they must be made first.
    m_runSettings = new KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    m_launcherSettings = new KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%2")
                                               .arg(applicationName, KoSettings::instance()->launcherExecutable()));
    m_gpuSwitcherSettings = new KoRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\GPUSwitcher").arg(applicationName));

    // The registry work comes before any single-instance test: a complete installation is
    // registered and tidied even while another launcher runs.
    if (isInstallationComplete()) {
        if (!isAutoRunRegistered())
            registerAutoRun();
        pruneLauncherPaths();
        m_mode = Mode::StartInstalled;
    } else {
        // The Run value is left alone here, because the run executable may be missing;
        // onInstallerSucceed() writes it once the installation is done.
        m_mode = Mode::InstallFirst;
    }

    // A segment held by another launcher is logged here too, as AlreadyExists.
    if (m_sharedMemory->error() != QSharedMemory::NoError) {
        QMessageLogger().info("Error [%d] of shared memory, error string: [%s]", int(m_sharedMemory->error()),
                              qUtf8Printable(m_sharedMemory->errorString()));
    }
    QMessageLogger().info("Mode of Launcher is [%d]", int(m_mode));
}

KaLauncher::~KaLauncher()
{
    // Goes first: it hides the window and stops the download before the wait for the threads
    // below, which can take a moment.
    m_installSide.reset();
    if (m_runSettings)
        m_runSettings->deleteLater();
    if (m_launcherSettings)
        m_launcherSettings->deleteLater();
    if (m_gpuSwitcherSettings)
        m_gpuSwitcherSettings->deleteLater();
    // Also a child of this object, so the base class deletes it right after this body if nothing
    // has done so before.
    if (m_sharedMemory)
        m_sharedMemory->deleteLater();

    // The base class deletes the children right after this body; a worker thread among them
    // (the installer's) must have ended by then. Its work is short and cannot be cut off
    // without leaving a half-written file, so it is allowed to finish.
    const QList<QThread *> threads = findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly);
    for (QThread *thread : threads) {
        // The installer's result calls quit() only as a queued call in the main thread, which
        // handles no events while wait() blocks it. Without this direct call the worker's event
        // loop would go on and the wait would not end.
        thread->quit();
        thread->wait();
    }
}

KaInstallSide *KaLauncher::installSide()
{
    // Made on first use: a start that only launches the browser never shows the window, and
    // never loads the code behind it.
    if (!m_installSide) {
        // setInstallSide() connects and stores the side, so a caller gets one whose signals
        // already arrive here. If the module cannot be loaded the member stays null, and callers
        // must test the result.
        if (KaInstallModule *module = installModule())
            setInstallSide(module->makeInstallSide());
    }
    return m_installSide.get();
}

void KaLauncher::setInstallSide(std::unique_ptr<KaInstallSide> side)
{
    connect(side.get(), &KaInstallSide::progressValueChanged, this, &KaLauncher::onDownloaderProgressValueChanged);
    connect(side.get(), &KaInstallSide::retrying, this, &KaLauncher::onDownloaderRetrying);
    connect(side.get(), &KaInstallSide::succeeded, this, &KaLauncher::onDownloaderSucceed);
    connect(side.get(), &KaInstallSide::failed, this, &KaLauncher::onDownloaderFailed);
    connect(side.get(), &KaInstallSide::retryRequested, this, &KaLauncher::install);
    // Destroys a side held before; its connections go with it.
    m_installSide = std::move(side);
}

void KaLauncher::parseArguments(const QStringList &arguments)
{
    const QLatin1String pathSwitch("--launcher-path");
    const QLatin1String versionSwitch("--launcher-version");
    // Only the separate-argument form counts; a switch without a following value changes nothing.
    for (int i = 0; i < arguments.size(); ++i) {
        // Lower case serves the comparison alone. The values are read from the list again, so a
        // path keeps its letter case.
        const QString argument = arguments.at(i).toLower();
        if (i + 1 >= arguments.size())
            break;
        // Stepping over the value keeps it from being read as a switch: "--launcher-path
        // --launcher-version 2" makes "--launcher-version" the path and leaves the version empty.
        // Of a repeated switch the last value counts.
        if (argument == pathSwitch)
            m_launcherPath = arguments.at(++i);
        else if (argument == versionSwitch)
            m_launcherVersion = arguments.at(++i);
    }
}

void KaLauncher::createSingleInstanceSegment()
{
    // Launchers notice each other only through an equal key, so it must stay the same from build
    // to build.
    m_sharedMemoryKey = QStringLiteral("{A0A5C35C-CFCF-46F0-BA98-86A4C14B13C6}");
    // Only the segment's existence matters; its content is never read or written. The
    // outcome of create is read later, from the error state.
    m_sharedMemory = new QSharedMemory(this);
    ::createSingleInstanceSegment(m_sharedMemory, m_sharedMemoryKey, singleInstanceSegmentSize);
}

bool KaLauncher::isAnotherLauncherRunning() const
{
    // Only AlreadyExists counts; after any other error this start goes on as if it were alone.
    if (!m_sharedMemory || m_sharedMemory->error() != QSharedMemory::AlreadyExists)
        return false;
    QMessageLogger().info("Launcher is already running");
    return true;
}

bool KaLauncher::isStartedByMaintenanceTool() const
{
    // Only the end of the path is compared, so the tool may lie in any folder.
    return m_launcherPath.endsWith(QLatin1String("VantoMaintenanceTool.exe"), Qt::CaseInsensitive)
           && !m_launcherVersion.isEmpty();
}

bool KaLauncher::isStartedByOtherLauncher() const
{
    // The two kinds of start exclude each other, and with only one of the two options given
    // neither holds.
    return !m_launcherPath.isEmpty() && !m_launcherVersion.isEmpty() && !isStartedByMaintenanceTool();
}

bool KaLauncher::isStartedWithLauncherOptions() const
{
    return isStartedByMaintenanceTool() || isStartedByOtherLauncher();
}

bool KaLauncher::isInstallationComplete() const
{
    // isFile() keeps a folder of that name from passing as the run executable.
    return QFileInfo(KoSettings::instance()->runExecutablePath()).isFile() && hasInstalledVersion()
           && !flashVersions().isEmpty();
}

bool KaLauncher::isAutoRunRegistered() const
{
    // registerAutoRun() writes backslashes on Windows while the settings path is compared with
    // slashes, so the value is converted first. A value in quotation marks does not match and is
    // written anew by the constructor.
    const QString registered = QDir::fromNativeSeparators(m_runSettings->value(runValueName(), QString()).toString());
    const QString runExecutable = KoSettings::instance()->runExecutablePath();
    // Two empty texts would be equal, so an empty one on either side counts as not registered.
    return !registered.isEmpty() && !runExecutable.isEmpty() && registered == runExecutable;
}

void KaLauncher::registerAutoRun()
{
    // The product's contract: the bare native path, without quotation marks.
    m_runSettings->setValue(runValueName(), QDir::toNativeSeparators(KoSettings::instance()->runExecutablePath()));
}

void KaLauncher::registerLauncherPath()
{
    const QString ownPath = QCoreApplication::applicationFilePath();
    const QStringList names = m_launcherSettings->valueNames();
    // The search goes by content, since the value names say only when a path was added.
    for (const QString &name : names) {
        if (m_launcherSettings->value(name).toString() == ownPath)
            return;
    }
    // The time in milliseconds as the name gives pruneLauncherPaths() its order; another kind of
    // name would break that.
    m_launcherSettings->setValue(QString::number(QDateTime::currentMSecsSinceEpoch()), ownPath);
}

void KaLauncher::pruneLauncherPaths()
{
    // The value names are timestamps of equal length, so ascending order is the order of
    // registration and the oldest of several equal paths survives.
    QStringList seen;
    // The names are read before the loop, so removing a value does not disturb the walk.
    const QStringList names = m_launcherSettings->valueNames();
    for (const QString &name : names) {
        const QString path = m_launcherSettings->value(name).toString();
        if (path.isEmpty())
            continue;
        // With A, B, A in the list and the file of B gone, the first A is remembered and stays,
        // while B and the second A are removed.
        if (seen.contains(path) || !QFile::exists(path))
            m_launcherSettings->remove(name);
        else
            seen << path;
    }
}

int KaLauncher::gpuSwitcherMode() const
{
    return m_gpuSwitcherSettings->value(m_gpuSwitcherModeName, 0).toInt();
}

void KaLauncher::showInstallingWidget()
{
    // On a start that installs, this can be the call that loads the module and makes the side.
    // Without a module nothing is shown.
    if (KaInstallSide *side = installSide())
        side->showInstallingWidget();
}

bool KaLauncher::isPreUpdatingBrowserRunning() const
{
    // Each call scans again and replaces what an earlier one left for execute().
    m_productsSeen = runningProducts(m_preUpdatingBrowserName);
    return !m_productsSeen->preUpdatingBrowserPaths.isEmpty();
}

QString KaLauncher::pastBrowserPath() const
{
    return olderBrowserPath(m_pastBrowserName);
}

bool KaLauncher::pastBrowserExists() const
{
    return QFile::exists(pastBrowserPath());
}

void KaLauncher::execute()
{
    // A start with a complete installation comes here without install(), so the path is registered
    // here as well.
    registerLauncherPath();
    QMessageLogger().info("Launcher start to do execute");
    const QString displayName = KoSettings::instance()->displayName();
    setInfoText(QObject::tr("Start %1...").arg(displayName));

    // The window is on screen only when an installation ends in this start, inside the event
    // loop: the waits below must leave it answering. Every other start is synchronous.
    const Pause pause = m_installSide && m_installSide->isShowingWindow() ? Pause::HandlingEvents : Pause::Sleeping;

    // What was seen is used once and dropped, so that a later execute() reads the processes
    // afresh.
    RunningProducts running = m_productsSeen ? *m_productsSeen : runningProducts();
    m_productsSeen.reset();
    QList<KaVersion> inUse = running.versions();
    QList<KaVersion> installed = installedVersions();
    if (!inUse.isEmpty()) {
        // With a version in use, the run executable is started and waited for first. If that
        // fails, the return skips the browser and also the replacement of another launcher's file.
        if (!startRunExecutableAndWait(pause)) {
            setInfoText(QObject::tr("Failed to start %1...").arg(displayName));
            return;
        }
        // The processes may have changed during the wait, so both the versions in use and the
        // running browsers are read again.
        running = runningProducts();
        inUse = running.versions();
    }

    // A running browser may be using an older plug-in file.
    if (running.browserPaths.isEmpty())
        pruneFlashDir();

    // Versions in use go first: with 3 in use and 4 installed, 3 is started, and 4 only if 3
    // cannot be. The first success ends the test, so one browser is started at most.
    if (!startBrowser(inUse) && !startBrowser(installed)) {
        QMessageLogger().critical("Launcher cannot execute [%s]",
                                  qUtf8Printable(QCoreApplication::applicationName()));
    }

    // Comes last, so the pauses between attempts do not delay the browser. It is done even when no
    // browser could be started.
    if (isStartedByOtherLauncher())
        replaceOtherLauncherFile(pause);
}

bool KaLauncher::startBrowser(QList<KaVersion> &versions)
{
    // The newest plug-in serves whichever browser version is chosen, so these arguments are built
    // once; only the extension switch depends on the candidate.
    const KaVersion flashVersion = KaVersion::maximum(flashVersions());
    const KoRegistryKey productKey(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\%1").arg(QCoreApplication::applicationName()));
    // Only the presence of "no-sandbox" counts, whatever its type or content.
    const QString arguments = browserArguments(flashPluginFile(flashVersion), flashVersion.toString(),
                                               productKey.contains(QStringLiteral("no-sandbox")), gpuSwitcherMode());
    QMessageLogger().info("Arguments of Executing browser [%s]", qUtf8Printable(arguments));

    const KoSettings *settings = KoSettings::instance();
    while (!versions.isEmpty()) {
        // Taking the version out of the list is what ends the loop: 1, 3, 2 are tried as 3, 2, 1,
        // and one whose executable is missing is passed over.
        const KaVersion candidate = KaVersion::takeMaximum(versions);
        const QString executable = settings->browserExecutablePath(candidate);
        if (!QFile::exists(executable))
            continue;
        const QString command =
            browserCommand(executable, arguments + extensionSwitch(existingExtensionPaths(candidate)));
        QMessageLogger().info("Command of Executing browser [%s]", qUtf8Printable(command));
        if (startDetachedCommand(command))
            return true;
        QMessageLogger().warning("Cannot start [%s]", qUtf8Printable(executable));
    }
    return false;
}

void KaLauncher::replaceOtherLauncherFile(Pause pause)
{
    // Only an existing file is replaced; a path that leads nowhere gets no new launcher.
    if (!QFile::exists(m_launcherPath))
        return;
    const QString ownPath = QCoreApplication::applicationFilePath();
    // The module goes first: the copy of the launcher can install from the moment it is in place.
    const QString module = installModuleFilePath();
    // Keeps the module's file name but takes the other launcher's folder: "/a/module" and
    // "/b/launcher" give "/b/module". An empty module path means it is linked in, and the launcher
    // alone is copied.
    const QString moduleCopy =
        module.isEmpty() ? QString() : QFileInfo(m_launcherPath).absolutePath() + QLatin1Char('/') + QFileInfo(module).fileName();
    QString errorString;
    for (int attempt = 1;; ++attempt) {
        // If the module cannot be copied, the launcher is not touched in that attempt. Each new
        // attempt copies the module again, even if that worked before.
        if ((module.isEmpty() || replaceFileWithCopy(module, moduleCopy, &errorString))
            && replaceFileWithCopy(ownPath, m_launcherPath, &errorString))
            return;
        // Tested before the pause, so none follows the last attempt: five attempts have four
        // pauses, about four seconds.
        if (attempt == launcherReplacementAttempts)
            break;
        pauseFor(launcherReplacementPauseMs, pause);
    }
    QMessageLogger().warning("Cannot replace the launcher [%s] after %d attempts, it stays as it is: %s",
                             qUtf8Printable(m_launcherPath), launcherReplacementAttempts, qUtf8Printable(errorString));
}

void KaLauncher::executePreUpdatingBrowser()
{
    QMessageLogger().info("Launcher start to do executePreUpdatingBrowser");
    startOlderBrowser(olderBrowserPath(m_preUpdatingBrowserName));
}

void KaLauncher::executePastBrowser()
{
    QMessageLogger().info("Launcher start to do executePastBrowser");
    startOlderBrowser(pastBrowserPath());
}

void KaLauncher::setInfoText(const QString &text)
{
    // Calling installSide() here would load the module on a plain browser start, since execute()
    // sets a text on its way.
    if (m_installSide)
        m_installSide->setInfoText(text);
}

void KaLauncher::quitLater()
{
    // Returns at once. The quit comes from the event loop, so the caller can still finish its
    // work, as onInstallerSucceed() does.
    QTimer::singleShot(quitDelayMilliseconds, QCoreApplication::instance(), &QCoreApplication::quit);
}

void KaLauncher::install()
{
    // Changes nothing on a retry, as a path already listed is not added again.
    registerLauncherPath();
    QMessageLogger().info("Launcher start to do install");
    setInfoText(QObject::tr("Connect to host..."));
    if (KaInstallSide *side = installSide()) {
        // Withdrawn before the download begins, so the window does not offer a second run during
        // this one.
        side->offerRetry(false);
        side->download();
    }
}

void KaLauncher::onDownloaderVersionChanged(KaVersion version)
{
    // With 5 installed, 6 returns here, while 5 or 4 goes on to the message and the quit.
    if (version > KaVersion::maximum(installedVersions()))
        return;
    const QString displayName = KoSettings::instance()->displayName();
    const QString text = QObject::tr("The latest %1 is already downloaed").arg(displayName);
    setInfoText(text);
    if (KaInstallSide *side = installSide())
        side->warn(text);
    QCoreApplication::quit();
}

void KaLauncher::onDownloaderProgressValueChanged(int progressValue)
{
    setInfoText(QObject::tr("Downloading..."));
    if (m_installSide)
        m_installSide->setProgressValue(qMin(progressValue, lastDownloadProgressValue));
}

void KaLauncher::onDownloaderSucceed()
{
    QMessageLogger().info("Download succeed");
    // With no version installed there is nothing to start, so the run ends with the download link
    // in the window.
    if (installedVersions().isEmpty()) {
        QMessageLogger().critical("Download succeed but downloaded versions is not valid");
        if (isStartedWithLauncherOptions())
            quitLater();
        setInfoText(failureTextWithDownloadLink());
        return;
    }

    const KaInstallSide *side = installSide();
    const KaVersion version = side ? side->downloadedVersion() : KaVersion();
    QMessageLogger().info("Download succeed, currently downloaded version is [%s]", qUtf8Printable(version.toString()));
    // Value 0 stands for no usable version and is handled as a failed download, with the same text
    // and the same choice between quitting and a retry.
    if (version.value() == 0) {
        onDownloaderFailed({KaInstallFailure::Kind::Download, QStringLiteral("the downloaded version is not known")});
        return;
    }

    // The installer lives in its own thread; its one result signal comes back queued. The
    // destructor waits for the thread should the event loop end before it is done.
    auto *installer = new KaInstaller(version);
    // As a direct child the thread is found by the destructor. The installer gets no parent,
    // because an object with one cannot be moved to another thread.
    auto *thread = new QThread(this);
    installer->moveToThread(thread);
    connect(installer, &KaInstaller::failed, this, &KaLauncher::onInstallerFailed);
    connect(installer, &KaInstaller::succeed, this, &KaLauncher::onInstallerSucceed);
    // Either result must end the worker's event loop, or finished() and the deletions tied to it
    // would not come.
    connect(installer, &KaInstaller::failed, thread, &QThread::quit);
    connect(installer, &KaInstaller::succeed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // started() is emitted in the new thread, where the installer now lives, so install() runs
    // there and does not block the window.
    connect(thread, &QThread::started, installer, &KaInstaller::install);
    // Qt still carries out deferred deletions in a thread after its finished(), so the installer
    // is deleted although its event loop has ended.
    connect(thread, &QThread::finished, installer, &QObject::deleteLater);
    // Comes last, so that all connections are in place before the first signal.
    thread->start();
}

void KaLauncher::onDownloaderFailed(const KaInstallFailure &failure)
{
    QMessageLogger().critical("Download failed: %s", qUtf8Printable(failure.reason));
    switch (failure.kind) {
    case KaInstallFailure::Kind::Download:
        setInfoText(QObject::tr("Download failed!!"));
        break;
    case KaInstallFailure::Kind::DiskFull:
        setInfoText(QObject::tr("Download failed: not enough disk space!!"));
        break;
    case KaInstallFailure::Kind::AnotherInstall:
        setInfoText(QObject::tr("Another %1 is already running, please try again later.")
                        .arg(KoSettings::instance()->displayName()));
        break;
    }
    // A start with launcher options ends a second later, so it offers no retry that the quit would
    // cut short.
    if (isStartedWithLauncherOptions())
        quitLater();
    else if (m_installSide)
        m_installSide->offerRetry(true);
}

void KaLauncher::onDownloaderRetrying(int failures)
{
    setInfoText(QObject::tr("Connection problem, trying again (%1)...").arg(failures));
}

void KaLauncher::onInstallerSucceed()
{
    QMessageLogger().info("Install succeed");
    registerAutoRun();
    if (m_installSide)
        m_installSide->setProgressValue(100);
    setInfoText(QObject::tr("Download succeed!!"));
    quitLater();
    // While the pre-updating copy runs, that copy is started instead, and execute() with its
    // replacement of another launcher's file is left out.
    if (isPreUpdatingBrowserRunning())
        executePreUpdatingBrowser();
    else
        execute();
}

void KaLauncher::onInstallerFailed(const QString &reason)
{
    QMessageLogger().warning("Install failed: %s", qUtf8Printable(reason));
    setInfoText(QObject::tr("Download failed!!"));
    // Without launcher options the event loop goes on and the failure text stays in the window.
    if (isStartedWithLauncherOptions())
        quitLater();
}

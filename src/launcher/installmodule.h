#pragma once

#include "common/kainstallfailure.h"
#include "common/kaversion.h"

#include <QObject>
#include <QString>

#include <memory>

class QCoreApplication;

// Most starts only launch a browser and show nothing. What the other paths need, the GUI
// application object, the installing window, the message boxes and the application
// downloader with Qt Network and OpenSSL under it, is the install module: a start that
// launches a browser never loads it, or on Windows, where it is linked into the one program
// file, never runs its code. On Linux it is a shared library beside the launcher
// (installmodule_shared.cpp); tests, the publisher and the Windows launcher link it in
// (installmodule_linked.cpp). Main thread.

// The installing window and the application downloader as one controller uses them: the
// controller calls the functions, and learns how the installation goes from the signals.
// Destroying it hides the window at once, deletes it later and stops the download.
class KaInstallSide : public QObject
{
    Q_OBJECT

public:
    // Shows the window, which is hidden until then, with the display name as its title.
    virtual void showInstallingWidget() = 0;
    // Whether the window is on screen, where it must keep answering while the controller waits.
    virtual bool isShowingWindow() const = 0;
    // Status text and progress go to the window.
    virtual void setInfoText(const QString &text) = 0;
    virtual void setProgressValue(int value) = 0;
    // Shows or hides the window's "Try again", which emits retryRequested().
    virtual void offerRetry(bool offered) = 0;
    // A modal warning box over the window: display name as title, one OK button.
    virtual void warn(const QString &text) = 0;
    // Starts a download run; its end is succeeded() or failed().
    virtual void download() = 0;
    // The version the last run downloaded; valid after succeeded().
    virtual KaVersion downloadedVersion() const = 0;

signals:
    // 0 to 100, as the download goes on.
    void progressValueChanged(int progressValue);
    // A failed attempt is tried again after a wait; failures is the number in a row.
    void retrying(int failures);
    // Every file of the build lies verified in place.
    void succeeded();
    // The run gave up; nothing more is downloaded.
    void failed(const KaInstallFailure &failure);
    // The user asked to try again.
    void retryRequested();
};

class KaInstallModule
{
public:
    // Everything the paths that show something need before their first step, starting with
    // the GUI application object made from the process arguments. Called once the core
    // application object is gone: a process has one application object at a time.
    virtual std::unique_ptr<QCoreApplication> startGuiApplication(int &argc, char **argv) = 0;
    // The window, made hidden, and the downloader. Needs the GUI application object.
    virtual std::unique_ptr<KaInstallSide> makeInstallSide() = 0;
    // The modal box that refuses a start beside another launcher, until it is closed.
    virtual void showAnotherLauncherRunning() = 0;
    // Runs the GUI application's event loop; returns its result.
    virtual int exec() = 0;

protected:
    // The module lives as long as the process.
    ~KaInstallModule() = default;
};

// The install module, loaded on the first call; null, with a warning in the log that says
// which file failed and why, when it cannot be loaded.
KaInstallModule *installModule();

// The file of the install module that lies beside the launcher, or an empty text when the
// launcher has it linked in: a copy of the launcher needs that file beside it to install.
QString installModuleFilePath();

// The module's one entry point, the name the shared library is asked for.
extern "C" KaInstallModule *vantoInstallModule();

#pragma once

#include "common/kaversion.h"

#include <memory>

class KaLauncher;
class KaLauncherInstallingWidget;
class QCoreApplication;
class QString;

// Most starts only launch a browser and show nothing. What the other paths need, the GUI
// application object, the installing window, the message boxes and the application
// downloader with Qt Network and OpenSSL under it, is the install module: a start that
// launches a browser never loads it, or on Windows, where it is linked into the one program
// file, never runs its code. On Linux it is a shared library beside the launcher
// (installmodule_shared.cpp); tests, the publisher and the Windows launcher link it in
// (installmodule_linked.cpp). Main thread.

// The installing window and the application downloader as one controller uses them.
// Destroying it hides the window at once and deletes it later.
class KaInstallSide
{
public:
    virtual ~KaInstallSide() = default;

    // The window, hidden until shown, with the display name as its title.
    virtual KaLauncherInstallingWidget *installingWidget() = 0;
    virtual void showInstallingWidget() = 0;
    // Whether the window is on screen, where it must keep answering while the controller waits.
    virtual bool isShowingWindow() const = 0;
    // Status text and progress go to the window while it exists.
    virtual void setInfoText(const QString &text) = 0;
    virtual void setProgressValue(int value) = 0;
    // Shows or hides the window's "Try again", which calls the controller's install().
    virtual void offerRetry(bool offered) = 0;
    // A modal warning box over the window: display name as title, one OK button.
    virtual void warn(const QString &text) = 0;
    virtual void download() = 0;
    virtual KaVersion downloadedVersion() const = 0;
};

class KaInstallModule
{
public:
    // Everything the paths that show something need before their first step, starting with
    // the GUI application object made from the process arguments. Called once the core
    // application object is gone: a process has one application object at a time.
    virtual std::unique_ptr<QCoreApplication> startGuiApplication(int &argc, char **argv) = 0;
    // The window, made hidden, and the downloader, its signals connected to the controller's
    // slots. Needs the GUI application object.
    virtual std::unique_ptr<KaInstallSide> makeInstallSide(KaLauncher *launcher) = 0;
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

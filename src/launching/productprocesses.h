#pragma once

#include "common/kaversion.h"
#include "launching/pause.h"

#include <QList>
#include <QString>
#include <QStringList>

// Questions about the product's running programs, answered from a fresh process list each
// time. Main thread; the waiting call pauses it as its caller says.

QStringList runningServicePaths();
QStringList runningMaintenanceServicePaths();

// The versions of the version folders that the maintenance services run from, one entry per
// process. A path outside the application directory is skipped; one inside it (compared
// without regard to case, by text, so a sibling folder whose name merely begins with it
// counts) that is not <application dir>/<a.b.c.d>/<something> gives 0.0.0.0.
QList<KaVersion> maintenanceServiceVersions(const QStringList &processPaths, const QString &applicationDir);
// The browsers and maintenance services running now, from one pass over the process list:
// a browser start asks about both at the same moment. Reading the processes is the costly
// part of a start, so a pre-updating copy named by the caller is looked for in that pass too.
struct RunningProducts
{
    QStringList browserPaths;
    QStringList maintenanceServicePaths;
    QStringList preUpdatingBrowserPaths;

    // maintenanceServiceVersions of the maintenance services, in the application directory.
    QList<KaVersion> versions() const;
};
RunningProducts runningProducts(const QString &preUpdatingBrowser = QString());

// Starts the run executable of the data directory and waits, polling once a second, until
// a service process runs; after more than 5000 ms it stops waiting with a warning. False
// only when the run executable is missing or cannot be started. The pauses between polls
// pass as the caller says.
bool startRunExecutableAndWait(Pause pause);

// <parent of the data directory>/Vanto/bin/<fileName>: the older folder layout.
QString olderBrowserPath(const QString &fileName);
// Starts the file without arguments and logs whether that worked.
void startOlderBrowser(const QString &path);

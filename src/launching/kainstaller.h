#pragma once

#include "common/kaversion.h"

#include <QObject>

// Installs the run executable of a downloaded version: <application dir>/<version>/VantoRun.exe
// becomes <data dir>/VantoRun.exe. Made in the main thread for one version, then moved to a
// worker thread by its owner; install() runs there and emits exactly one of succeed() or
// failed() before it returns.
class KaInstaller : public QObject
{
    Q_OBJECT

public:
    explicit KaInstaller(const KaVersion &version, QObject *parent = nullptr);
    ~KaInstaller() override;

signals:
    // The data directory holds a fresh copy of the version's run executable.
    void succeed();
    // Nothing was installed, for reason; an earlier run executable is left as it was.
    void failed(const QString &reason);

public slots:
    void install();

private:
    const KaVersion m_version;
};

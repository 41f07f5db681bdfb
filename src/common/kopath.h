#pragma once

#include <QObject>
#include <QString>

class KaVersion;

// The directories the launcher works in, computed and created once on first use. The
// application name must be set before that first use. Never written afterwards, so every
// thread reads it without locking.
class KoPath : public QObject
{
    Q_OBJECT

public:
    static KoPath *instance();

    QString dataDir() const { return m_dataDir; }
    QString applicationDir() const { return m_applicationDir; }
    // The staging folder of downloads in progress, private to the user (kostagingfolder.h).
    QString tempDir() const { return m_tempDir; }
    QString flashDir() const { return m_flashDir; }

    // <application dir>/<version>; empty for a version whose value is 0.
    QString versionDir(const KaVersion &version) const;

private:
    KoPath();

    QString m_dataDir;
    QString m_applicationDir;
    QString m_tempDir;
    QString m_flashDir;
};

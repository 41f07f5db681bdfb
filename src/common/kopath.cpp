#include "kopath.h"

#include "common/kaversion.h"
#include "common/kostagingfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Creates a missing directory while every earlier creation succeeded. Any existing entry,
// even a plain file, counts as present and leaves the flag as it is.
void ensureDirectory(const QString &path, bool &creationOk)
{
    if (creationOk && !QFileInfo::exists(path))
        creationOk = QDir().mkpath(path);
}

} // namespace

KoPath *KoPath::instance()
{
    // Created on first use, never deleted; the static's initialisation is thread-safe.
    static KoPath *const path = new KoPath;
    return path;
}

KoPath::KoPath()
{
    bool creationOk = true;
    m_dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ensureDirectory(m_dataDir, creationOk);
    m_applicationDir = m_dataDir + QStringLiteral("/Application");
    ensureDirectory(m_applicationDir, creationOk);
    m_flashDir = m_dataDir + QStringLiteral("/Flash");
    ensureDirectory(m_flashDir, creationOk);
    m_tempDir = QStringLiteral("%1/%2").arg(stagingBaseLocation(), QCoreApplication::applicationName());
    // Made private to the user: files are verified there before they are installed. Each
    // download run makes sure of it again and reports what is wrong.
    QString problem;
    if (creationOk && !QFileInfo::exists(m_tempDir))
        ensurePrivateFolder(m_tempDir, &problem);
}

QString KoPath::versionDir(const KaVersion &version) const
{
    if (version.value() == 0)
        return QString();
    return QStringLiteral("%1/%2").arg(m_applicationDir, version.toString());
}

#include "kainstaller.h"

#include "common/filereplacement.h"
#include "common/kosettings.h"

#include <QFile>

KaInstaller::KaInstaller(const KaVersion &version, QObject *parent)
    : QObject(parent)
    , m_version(version)
{
}

KaInstaller::~KaInstaller() = default;

void KaInstaller::install()
{
    const KoSettings *settings = KoSettings::instance();
    // Empty for a version whose value is 0, and an empty path never exists.
    const QString source = settings->versionFilePath(settings->runExecutable(), m_version);
    if (!QFile::exists(source)) {
        emit failed(QStringLiteral("[%1] is missing").arg(source));
        return;
    }
    // The controller reports the outcome; the installer itself logs nothing.
    QString errorString;
    if (replaceFileWithCopy(source, settings->runExecutablePath(), &errorString))
        emit succeed();
    else
        emit failed(errorString);
}

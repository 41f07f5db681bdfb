#pragma once

#include <QMetaType>
#include <QString>

// Why an install run gave up: the kind decides what the window tells the user, the reason
// (English, with paths and the system's words) goes to the log.
struct KaInstallFailure
{
    enum class Kind {
        // The update hosts did not deliver a usable build.
        Download,
        // The disk could not take the files.
        DiskFull,
        // Another launcher of this user is installing into the same folders.
        AnotherInstall,
    };

    Kind kind = Kind::Download;
    QString reason;
};

Q_DECLARE_METATYPE(KaInstallFailure)

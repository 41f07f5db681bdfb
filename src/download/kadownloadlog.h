#pragma once

#include <QMessageLogger>

// The logger of the download code: category "default" and no source location, so that a
// line reads the same in every build type.
inline QMessageLogger downloadLog()
{
    return QMessageLogger(nullptr, 0, nullptr);
}

#pragma once

#include <QString>
#include <QStringList>

// The browser's command line, one string whose parts follow each other in a fixed order:
//   "<browser executable>" --use-spdy=off [--ignore-gpu-blacklist ][--no-sandbox ]
//   --ppapi-flash-path="<plug-in file>" --ppapi-flash-version="<version>"
//   --load-extension="<extension folders joined by ','>"
// The browser relies on this form, odd parts included.

// Everything between the executable and the extension switch. The plug-in file is given
// with "/" separators and written in native form; only GPU switcher mode 2 adds its switch.
QString browserArguments(const QString &flashPluginFile, const QString &flashVersion, bool noSandbox,
                         int gpuSwitcherMode);
// " --load-extension=\"...\"", with nothing between the quotation marks when the list is empty.
QString extensionSwitch(const QStringList &extensionPaths);
// "\"<executable>\" <arguments>".
QString browserCommand(const QString &executablePath, const QString &arguments);

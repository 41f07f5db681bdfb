/*
 * Builds the browser's command line as plain text: nothing here touches the disk or starts a
 * process, and the quotation marks are put in literally.
 */
#include "browsercommandline.h"

#include <QDir>

QString browserArguments(const QString &flashPluginFile, const QString &flashVersion, bool noSandbox,
                         int gpuSwitcherMode)
{
    QString arguments = QStringLiteral("--ppapi-flash-path=\"%1\" --ppapi-flash-version=\"%2\"")
                            .arg(QDir::toNativeSeparators(flashPluginFile), flashVersion);
    // Each switch is prepended, so the last one added comes first: noSandbox with mode 2 gives
    // "--use-spdy=off --ignore-gpu-blacklist --no-sandbox --ppapi-flash-path=...".
    if (noSandbox)
        arguments.prepend(QStringLiteral("--no-sandbox "));
    if (gpuSwitcherMode == 2)
        arguments.prepend(QStringLiteral("--ignore-gpu-blacklist "));
    arguments.prepend(QStringLiteral("--use-spdy=off "));
    return arguments;
}

QString extensionSwitch(const QStringList &extensionPaths)
{
    return QStringLiteral(" --load-extension=\"%1\"").arg(extensionPaths.join(QLatin1Char(',')));
}

QString browserCommand(const QString &executablePath, const QString &arguments)
{
    return QStringLiteral("\"%1\" %2").arg(executablePath, arguments);
}

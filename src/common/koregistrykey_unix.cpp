/*
 * Keeps registry-style values in files: the constructor picks the storage once, and a null
 * m_settings afterwards marks the Run key for the other methods. Ordinary keys go through
 * QSettings to an INI file, with a sync after each change. Run values become one desktop entry per
 * name, where execValue() encodes the program path on writing and programOfExecValue() decodes it
 * on reading; the two must be changed together, or a stored path would no longer read back.
 */
#include "koregistrykey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace {

const QLatin1String hivePrefix("HKEY_CURRENT_USER\\");
// Lower case and without the hive, the form that relativeKeyPath() returns; another spelling here
// would match no key.
const QLatin1String runKey("software\\microsoft\\windows\\currentversion\\run");
const QLatin1String execPrefix("Exec=");

QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// Registry key names ignore case, so "SOFTWARE\Vanto" and "Software\Vanto" share one file.
QString relativeKeyPath(const QString &key)
{
    QString path = key;
    if (path.startsWith(hivePrefix, Qt::CaseInsensitive))
        path.remove(0, hivePrefix.size());
    return path.toLower();
}

QString autostartFile(const QString &dir, const QString &name)
{
    return QStringLiteral("%1/%2.desktop").arg(dir, name);
}

// A Run value names one program, which becomes the whole command line of the autostart
// entry's Exec key. That command line is split at blanks and gives quotes, "$", "`", "\" and
// "%" a meaning, so a program path with any reserved character is written double-quoted, with
// '"', '`', '$' and '\' escaped by a backslash inside the quotes, and a literal "%" as "%%". The
// key's value is a string on top of that, whose own escapes apply last: "\\", "\n", "\t", "\r".
const QString execReserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#`");
const QString execEscapedInQuotes = QStringLiteral("\"`$\\");

// Builds the command line first and the string escapes around it second: /opt/a b$c becomes
// "/opt/a b\$c" with its quotes, and is stored as "/opt/a b\\$c" because the string layer doubles
// the backslash.
QString execValue(const QString &program)
{
    // An empty program is written as "", since an empty value would not read back as a program.
    const bool quoted = program.isEmpty()
        || std::any_of(program.cbegin(), program.cend(), [](QChar c) { return execReserved.contains(c); });
    QString commandLine;
    if (quoted)
        commandLine += QLatin1Char('"');
    for (const QChar c : program) {
        if (quoted && execEscapedInQuotes.contains(c))
            commandLine += QLatin1Char('\\');
        commandLine += c;
    }
    if (quoted)
        commandLine += QLatin1Char('"');
    // Done for both forms, since "%" alone does not call for quotes: /opt/50% is stored unquoted
    // as /opt/50%%.
    commandLine.replace(QLatin1Char('%'), QLatin1String("%%"));

    QString value;
    for (const QChar c : qAsConst(commandLine)) {
        switch (c.unicode()) {
        case '\\': value += QLatin1String("\\\\"); break;
        case '\n': value += QLatin1String("\\n"); break;
        case '\t': value += QLatin1String("\\t"); break;
        case '\r': value += QLatin1String("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

// Undoes execValue. False for a command line that is not exactly one program, such as one
// written unquoted around a blank ("/home/Ann Lee/..." starts /home/Ann), or one with a field
// code: no Run value maps to it.
bool programOfExecValue(const QString &value, QString *program)
{
    // Takes the layers off in reverse: string escapes first, then the quotes, their backslashes
    // and "%%". When the result is false, program may hold part of a path and must not be used.
    QString commandLine;
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('\\')) {
            commandLine += value.at(i);
            continue;
        }
        if (++i == value.size())
            return false;
        switch (value.at(i).unicode()) {
        case '\\': commandLine += QLatin1Char('\\'); break;
        case 'n': commandLine += QLatin1Char('\n'); break;
        case 't': commandLine += QLatin1Char('\t'); break;
        case 'r': commandLine += QLatin1Char('\r'); break;
        case 's': commandLine += QLatin1Char(' '); break;
        default: return false;
        }
    }

    const bool quoted = commandLine.startsWith(QLatin1Char('"'));
    // A lone '"' both starts and ends the line, hence the size test.
    if (quoted && (commandLine.size() < 2 || !commandLine.endsWith(QLatin1Char('"'))))
        return false;
    const QStringRef argument = quoted ? commandLine.midRef(1, commandLine.size() - 2) : QStringRef(&commandLine);
    program->clear();
    for (int i = 0; i < argument.size(); ++i) {
        const QChar c = argument.at(i);
        if (c == QLatin1Char('%')) {
            // "%%" gives one "%"; "%u", or a "%" at the very end, is refused.
            if (++i == argument.size() || argument.at(i) != QLatin1Char('%'))
                return false;
        } else if (quoted && c == QLatin1Char('\\')) {
            // In "/opt/a\" the last quote is escaped and closes nothing; the backslash is then the
            // argument's last character, and the line is refused.
            if (++i == argument.size() || !execEscapedInQuotes.contains(argument.at(i)))
                return false;
        } else if (quoted ? c == QLatin1Char('"') : execReserved.contains(c)) {
            // A bare quote would end the quoted program early, and an unquoted blank would split
            // it.
            return false;
        }
        *program += argument.at(i);
    }
    return !program->isEmpty() || quoted;
}

} // namespace

KoRegistryKey::KoRegistryKey(const QString &key, QObject *parent)
    : QObject(parent)
{
    const QString keyPath = relativeKeyPath(key);
    if (keyPath == runKey) {
        m_autostartDir = configHome() + QStringLiteral("/autostart");
        return;
    }
    // HKEY_CURRENT_USER\Software\Vanto\GPUSwitcher ends up in
    // registry/software/vanto/gpuswitcher.ini. The application name is read here, so it must be
    // set before the key is constructed.
    const QString file = QStringLiteral("%1/%2/registry/%3.ini")
                             .arg(configHome(), QCoreApplication::applicationName(),
                                  QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    m_settings.reset(new QSettings(file, QSettings::IniFormat));
}

KoRegistryKey::~KoRegistryKey() = default;

QVariant KoRegistryKey::value(const QString &name, const QVariant &defaultValue) const
{
    if (m_settings)
        return m_settings->value(name, defaultValue);

    QFile file(autostartFile(m_autostartDir, name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return defaultValue;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        if (!line.startsWith(execPrefix))
            continue;
        QString program;
        // The first Exec line decides: if it cannot be decoded the default is returned, and later
        // lines are not read.
        return programOfExecValue(line.mid(execPrefix.size()), &program) ? program : defaultValue;
    }
    return defaultValue;
}

void KoRegistryKey::setValue(const QString &name, const QVariant &value)
{
    if (m_settings) {
        m_settings->setValue(name, value);
        // Writes the change out now rather than when QSettings next syncs by itself.
        m_settings->sync();
        return;
    }

    if (!QDir().mkpath(m_autostartDir))
        return;
    // The text goes to a temporary file that commit() puts in place, so a failed write leaves the
    // old entry as it was.
    QSaveFile file(autostartFile(m_autostartDir, name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream << "[Desktop Entry]\n"
           << "Type=Application\n"
           << "Name=" << name << '\n'
           << execPrefix << execValue(value.toString()) << '\n';
    stream.flush();
    file.commit();
}

void KoRegistryKey::remove(const QString &name)
{
    if (m_settings) {
        m_settings->remove(name);
        m_settings->sync();
        return;
    }
    QFile::remove(autostartFile(m_autostartDir, name));
}

bool KoRegistryKey::contains(const QString &name) const
{
    if (m_settings)
        return m_settings->contains(name);
    // True also for an entry whose Exec line value() cannot decode and answers with the default.
    return QFile::exists(autostartFile(m_autostartDir, name));
}

QStringList KoRegistryKey::valueNames() const
{
    if (m_settings) {
        QStringList names = m_settings->childKeys();
        names.sort();
        return names;
    }
    QStringList names;
    // A missing autostart folder lists no files and so gives no names.
    const QStringList files = QDir(m_autostartDir).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        names << file.chopped(int(qstrlen(".desktop")));
    return names;
}

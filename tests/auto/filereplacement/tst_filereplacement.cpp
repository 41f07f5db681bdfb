#include "common/filereplacement.h"

#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <thread>

#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// A replacement as an ordinary user makes it: the test binary runs itself as a child with
// --replace <folder> <source> <target>. Run as root (as CI does), the child gives root up
// first and works as "nobody", for whom the permissions are real; root may write anything.
static const char replaceArgument[] = "--replace";

namespace {

const QByteArray newContent("new launcher");
const QByteArray oldContent("old launcher, a little longer than the new one");

const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                    | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions readWrite = readOnly | QFile::WriteOwner;

#ifdef Q_OS_UNIX
const passwd *unprivilegedUser()
{
    return ::getpwnam("nobody");
}
#endif

// Hands the folder and what it holds to the unprivileged user when the test runs as root.
bool handToChild(const QString &folder)
{
#ifdef Q_OS_UNIX
    if (::geteuid() != 0)
        return true;
    const passwd *user = unprivilegedUser();
    if (!user)
        return false;
    QStringList paths = TestFiles::filesBelow(folder);
    paths << folder;
    for (const QString &path : qAsConst(paths)) {
        if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
            return false;
    }
#else
    Q_UNUSED(folder)
#endif
    return true;
}

// A folder for the case. Root's folders, where the test's temporary folder lies, cannot be
// passed by the unprivileged user: then the system's shared one is used.
QTemporaryDir *newCaseFolder()
{
#ifdef Q_OS_UNIX
    if (::geteuid() == 0)
        return new QTemporaryDir(QStringLiteral("/tmp/vanto-filereplacement-XXXXXX"));
#endif
    return new QTemporaryDir;
}

// The child's side: replaces target by a copy of source, both names inside folder.
int replaceAsChild(const QString &folder, const QString &source, const QString &target)
{
    if (!QDir::setCurrent(folder))
        return 3;
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
        const passwd *user = unprivilegedUser();
        if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0
            || ::geteuid() == 0)
            return 3;
    }
#endif
    QString errorString;
    if (replaceFileWithCopy(source, target, &errorString))
        return 0;
    QTextStream(stderr) << errorString << '\n';
    return 1;
}

#ifdef Q_OS_UNIX
struct stat fileStatus(const QString &path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}
#endif

} // namespace

class tst_FileReplacement : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void replaced_data();
    void replaced();
    void failureLeavesTarget_data();
    void failureLeavesTarget();
    void moved_data();
    void moved();
    void moveFailureKeepsSource();
    void heldTarget_data();
    void heldTarget();
    void pathBeyond260Characters();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_FileReplacement::init()
{
    m_dir.reset(newCaseFolder());
    QVERIFY(m_dir->isValid());
}

void tst_FileReplacement::replaced_data()
{
    QTest::addColumn<bool>("targetPresent");
    QTest::addColumn<int>("targetPermissions");
    QTest::addColumn<int>("sourcePermissions");

    QTest::newRow("no target yet") << false << 0 << int(readWrite);
    QTest::newRow("older target") << true << int(readWrite) << int(readWrite);
    // Removing it needs only a writable folder, so the plain remove-and-copy replaces it.
    QTest::newRow("read-only target") << true << int(readOnly) << int(readWrite);
    QTest::newRow("read-only source") << true << int(readWrite) << int(readOnly);
}

void tst_FileReplacement::replaced()
{
    QFETCH(bool, targetPresent);
    QFETCH(int, targetPermissions);
    QFETCH(int, sourcePermissions);
#ifdef Q_OS_WIN
    if (targetPermissions == int(readOnly))
        QSKIP("Windows neither removes nor replaces a read-only file");
#endif
    QVERIFY(TestFiles::write(path(QStringLiteral("source")), newContent));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("source")), QFile::Permissions(sourcePermissions)));
    if (targetPresent) {
        QVERIFY(TestFiles::write(path(QStringLiteral("target")), oldContent));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("target")), QFile::Permissions(targetPermissions)));
    }
    QVERIFY(handToChild(m_dir->path()));

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(replaceArgument), m_dir->path(), QStringLiteral("source"), QStringLiteral("target")});
    QVERIFY(child.waitForFinished());
    QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());

    QCOMPARE(TestFiles::read(path(QStringLiteral("target"))), newContent);
#ifndef Q_OS_WIN
    // Windows keeps no execute bits: only Unix modes travel with the copy.
    QCOMPARE(QFileInfo(path(QStringLiteral("target"))).permissions() & readWrite, QFile::Permissions(sourcePermissions));
#endif
    // Nothing is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("source"), QStringLiteral("target")}));
}

void tst_FileReplacement::failureLeavesTarget_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");

    QTest::newRow("source missing") << "none" << "target";
    QTest::newRow("source is a folder") << "folder" << "target";
    // The copy is written, then cannot take the place of a folder with content.
    QTest::newRow("folder at the target") << "source" << "folder";
}

void tst_FileReplacement::failureLeavesTarget()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QVERIFY(TestFiles::write(path(QStringLiteral("source")), newContent));
    QVERIFY(TestFiles::write(path(QStringLiteral("target")), oldContent));
    QVERIFY(TestFiles::write(path(QStringLiteral("folder/inside")), oldContent));
    QStringList before = TestFiles::filesBelow(m_dir->path());
    before.sort();

    QString errorString;
    QVERIFY(!replaceFileWithCopy(path(source), path(target), &errorString));
    QVERIFY2(errorString.contains(path(source)) || errorString.contains(path(target)), qPrintable(errorString));
    QStringList after = TestFiles::filesBelow(m_dir->path());
    after.sort();
    QCOMPARE(after, before);
    QCOMPARE(TestFiles::read(path(QStringLiteral("target"))), oldContent);
    QCOMPARE(TestFiles::read(path(QStringLiteral("folder/inside"))), oldContent);
}

void tst_FileReplacement::moved_data()
{
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("same file system: renamed") << false;
    QTest::newRow("other file system: copied") << true;
}

void tst_FileReplacement::moved()
{
    QFETCH(bool, otherFileSystem);
    QString source = path(QStringLiteral("source"));
    QScopedPointer<QTemporaryDir> elsewhere;
    if (otherFileSystem) {
#ifdef Q_OS_UNIX
        // Memory-backed, so a file system of its own wherever the tests' folders lie.
        elsewhere.reset(new QTemporaryDir(QStringLiteral("/dev/shm/vanto-filereplacement-XXXXXX")));
        if (!elsewhere->isValid() || fileStatus(elsewhere->path()).st_dev == fileStatus(m_dir->path()).st_dev)
            QSKIP("no second file system at /dev/shm");
        source = elsewhere->filePath(QStringLiteral("source"));
#else
        QSKIP("needs a second file system");
#endif
    }
    QVERIFY(TestFiles::write(source, newContent));
    QVERIFY(QFile::setPermissions(source, readOnly));
    QVERIFY(TestFiles::write(path(QStringLiteral("target")), oldContent));
#ifdef Q_OS_UNIX
    const ino_t sourceInode = fileStatus(source).st_ino;
#endif

    QString errorString;
    QVERIFY2(moveFileOver(source, path(QStringLiteral("target")), &errorString), qPrintable(errorString));
    QCOMPARE(TestFiles::read(path(QStringLiteral("target"))), newContent);
    QVERIFY(!QFile::exists(source));
#ifdef Q_OS_UNIX
    QCOMPARE(QFileInfo(path(QStringLiteral("target"))).permissions() & readWrite, readOnly);
    // Renamed, not copied: the very file that was written.
    if (!otherFileSystem)
        QCOMPARE(fileStatus(path(QStringLiteral("target"))).st_ino, sourceInode);
#endif
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("target")});
}

void tst_FileReplacement::moveFailureKeepsSource()
{
    // Neither the rename nor the copy can take the place of a folder with content.
    QVERIFY(TestFiles::write(path(QStringLiteral("source")), newContent));
    QVERIFY(TestFiles::write(path(QStringLiteral("folder/inside")), oldContent));

    QString errorString;
    QVERIFY(!moveFileOver(path(QStringLiteral("source")), path(QStringLiteral("folder")), &errorString));
    QVERIFY2(errorString.contains(path(QStringLiteral("folder"))), qPrintable(errorString));
    // The source stays for the next attempt: it may be a verified download.
    QStringList left = TestFiles::filesBelow(m_dir->path());
    left.sort();
    QCOMPARE(left, (QStringList{path(QStringLiteral("folder/inside")), path(QStringLiteral("source"))}));
    QCOMPARE(TestFiles::read(path(QStringLiteral("source"))), newContent);
    QCOMPARE(TestFiles::read(path(QStringLiteral("folder/inside"))), oldContent);
}

void tst_FileReplacement::heldTarget_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("placed");
    // A scanner or the indexer holds a new file for a moment: the move waits for it.
    QTest::newRow("held for 1 s") << 1000 << true;
    QTest::newRow("held for 10 s") << 10000 << false;
}

// Another handle holds the target open without sharing its deletion, as anti-virus programs
// and the search indexer do (a handle of this process is refused the same way as another's).
void tst_FileReplacement::heldTarget()
{
#ifdef Q_OS_WIN
    QFETCH(int, holdMs);
    QFETCH(bool, placed);
    const QString source = path(QStringLiteral("source"));
    const QString target = path(QStringLiteral("target"));
    QVERIFY(TestFiles::write(source, newContent));
    QVERIFY(TestFiles::write(target, oldContent));
    const QString nativeTarget = QDir::toNativeSeparators(target);
    const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t *>(nativeTarget.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    std::thread holder([held, holdMs] {
        Sleep(DWORD(holdMs));
        CloseHandle(held);
    });

    QString errorString;
    const bool moved = moveFileOver(source, target, &errorString);
    holder.join();
    QCOMPARE(moved, placed);
    if (!placed) {
        QVERIFY2(errorString.contains(target), qPrintable(errorString));
        // The source stays for the next attempt, which then puts it in place.
        QCOMPARE(TestFiles::read(target), oldContent);
        QVERIFY2(moveFileOver(source, target, &errorString), qPrintable(errorString));
    }
    QCOMPARE(TestFiles::read(target), newContent);
    QVERIFY(!QFile::exists(source));
#else
    QSKIP("Windows alone refuses to rename over a file that another handle holds");
#endif
}

// Windows cuts plain paths at 260 characters; a version folder deep enough must work all the same.
void tst_FileReplacement::pathBeyond260Characters()
{
    QStringList folders;
    for (int level = 0; level < 12; ++level)
        folders << QString(24, QLatin1Char('d'));
    const QString folder = path(folders.join(QLatin1Char('/')));
    const QString source = folder + QStringLiteral("/source");
    const QString target = folder + QStringLiteral("/target");
    const QString copy = folder + QStringLiteral("/copy");
    QVERIFY(target.size() > 300);
    QVERIFY(TestFiles::write(source, newContent));
    QVERIFY(TestFiles::write(target, oldContent));

    QString errorString;
    QVERIFY2(replaceFileWithCopy(source, copy, &errorString), qPrintable(errorString));
    QVERIFY2(moveFileOver(source, target, &errorString), qPrintable(errorString));
    QCOMPARE(TestFiles::read(target), newContent);
    QCOMPARE(TestFiles::read(copy), newContent);
    QVERIFY(!QFile::exists(source));
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String(replaceArgument))
        return replaceAsChild(arguments.at(2), arguments.at(3), arguments.at(4));
    tst_FileReplacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filereplacement.moc"

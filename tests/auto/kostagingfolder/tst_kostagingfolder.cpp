#include "common/kostagingfolder.h"

#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

enum class Entry {
    None,
    NoParent,      // not even the folder above it exists
    OpenFolder,    // a folder that everybody may enter and write to
    Unwritable,    // a folder that its owner cannot write to
    LinkToFolder,  // a symbolic link to a folder of the user's
    DanglingLink,  // a symbolic link to nothing
    File,
    OthersFolder,  // a folder of another user
    // The folder above it (the user's cache folder) is:
    ParentOpen,          // one that everybody may write to
    ParentSticky,        // root's and sticky, like /tmp
    ParentOthers,        // another user's
    ParentLinkToOpen,    // a link to a folder inside one that everybody may write to
};

const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions everybody = ownerOnly | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                     | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

#ifdef Q_OS_UNIX
QFile::Permissions modeOf(const QString &path)
{
    // Without the bits that Qt adds for the user running the test.
    return QFileInfo(path).permissions() & everybody;
}

void giveToNobody(const QString &path)
{
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    QVERIFY(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
}
#endif

} // namespace

Q_DECLARE_METATYPE(Entry)

class tst_KoStagingFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void privateFolder_data();
    void privateFolder();
};

void tst_KoStagingFolder::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("Windows stages in the user's own temporary folder, whose access it leaves as it is");
#endif
}

void tst_KoStagingFolder::privateFolder_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("problem"); // empty when the folder is usable

    QTest::newRow("nothing there") << Entry::None << QString();
    QTest::newRow("no parent folder either") << Entry::NoParent << QString();
    // Ours: access for others is taken away, and the owner gets what staging needs.
    QTest::newRow("folder open to everybody") << Entry::OpenFolder << QString();
    QTest::newRow("folder its owner cannot write to") << Entry::Unwritable << QString();
    // Whatever a link points to may be reached by others; it is not followed.
    QTest::newRow("symbolic link to a folder") << Entry::LinkToFolder << "it is a symbolic link";
    QTest::newRow("dangling symbolic link") << Entry::DanglingLink << "it is a symbolic link";
    QTest::newRow("plain file") << Entry::File << "it is not a folder";
    QTest::newRow("another user's folder") << Entry::OthersFolder << "it belongs to another user";
    // Whoever may write the folder above could move the staging folder away and put their own
    // in its place.
    const QString exposed = QStringLiteral("the folder <root>/%1 above it can be changed by other users");
    QTest::newRow("folder above open to everybody") << Entry::ParentOpen << exposed.arg(QLatin1String("cache"));
    QTest::newRow("folder above root's and sticky") << Entry::ParentSticky << QString();
    QTest::newRow("folder above another user's") << Entry::ParentOthers << exposed.arg(QLatin1String("cache"));
    QTest::newRow("folder above linked into an open one") << Entry::ParentLinkToOpen << exposed.arg(QLatin1String("elsewhere"));
}

void tst_KoStagingFolder::privateFolder()
{
#ifdef Q_OS_UNIX
    QFETCH(Entry, entry);
    QFETCH(QString, problem);
    if ((entry == Entry::OthersFolder || entry == Entry::ParentOthers || entry == Entry::ParentSticky)
        && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user or to root");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString path = root.filePath(QStringLiteral("cache/Vanto"));
    const QString cache = root.filePath(QStringLiteral("cache"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("cache"))));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::setPermissions(elsewhere, everybody));

    switch (entry) {
    case Entry::None:
        break;
    case Entry::NoParent:
        path = root.filePath(QStringLiteral("home/.cache/Vanto"));
        break;
    case Entry::OpenFolder:
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(path, everybody));
        break;
    case Entry::Unwritable:
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
        break;
    case Entry::LinkToFolder:
        QVERIFY(QFile::link(elsewhere, path));
        break;
    case Entry::DanglingLink:
        QVERIFY(QFile::link(root.filePath(QStringLiteral("nowhere")), path));
        break;
    case Entry::File:
        QVERIFY(TestFiles::write(path, "x"));
        break;
    case Entry::OthersFolder:
        QVERIFY(QDir().mkpath(path));
        giveToNobody(path);
        break;
    case Entry::ParentOpen:
        QVERIFY(QFile::setPermissions(cache, everybody));
        break;
    case Entry::ParentSticky:
        QVERIFY(::chmod(QFile::encodeName(cache).constData(), 01777) == 0);
        break;
    case Entry::ParentOthers:
        giveToNobody(cache);
        break;
    case Entry::ParentLinkToOpen:
        QVERIFY(QDir(cache).removeRecursively());
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/cache")));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/cache"), cache));
        break;
    }
    if (QTest::currentTestFailed())
        return;

    QString reported;
    QCOMPARE(ensurePrivateFolder(path, &reported), problem.isEmpty());
    QCOMPARE(reported, QString(problem).replace(QLatin1String("<root>"), root.path()));
    if (problem.isEmpty()) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(modeOf(path), ownerOnly);
    }
    // A refused entry is left as it was, and so is anything it points to.
    QCOMPARE(modeOf(elsewhere), everybody);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("nowhere"))));
    if (entry == Entry::LinkToFolder || entry == Entry::DanglingLink)
        QVERIFY(QFileInfo(path).isSymbolicLink());
#endif
}

QTEST_GUILESS_MAIN(tst_KoStagingFolder)
#include "tst_kostagingfolder.moc"

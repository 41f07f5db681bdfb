#include "common/kostagingfolder.h"

#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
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
};

const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions everybody = ownerOnly | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                     | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

QFile::Permissions modeOf(const QString &path)
{
    // Without the bits that Qt adds for the user running the test.
    return QFileInfo(path).permissions() & everybody;
}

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
}

void tst_KoStagingFolder::privateFolder()
{
    QFETCH(Entry, entry);
    QFETCH(QString, problem);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString path = root.filePath(QStringLiteral("cache/Vanto"));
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
    case Entry::OthersFolder: {
#ifdef Q_OS_UNIX
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QVERIFY(QDir().mkpath(path));
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QVERIFY(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
#endif
        break;
    }
    }

    QString reported;
    QCOMPARE(ensurePrivateFolder(path, &reported), problem.isEmpty());
    QCOMPARE(reported, problem);
    if (problem.isEmpty()) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(modeOf(path), ownerOnly);
    }
    // A refused entry is left as it was, and so is anything it points to.
    QCOMPARE(modeOf(elsewhere), everybody);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("nowhere"))));
    if (entry == Entry::LinkToFolder || entry == Entry::DanglingLink)
        QVERIFY(QFileInfo(path).isSymbolicLink());
}

QTEST_GUILESS_MAIN(tst_KoStagingFolder)
#include "tst_kostagingfolder.moc"

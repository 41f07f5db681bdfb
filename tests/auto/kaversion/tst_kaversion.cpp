/*
 * Checks how KaVersion turns text into four numbers, how versions compare and how the smallest or
 * largest is picked from a list, and then which folders and files KoPath and KoSettings derive
 * from a version. The parsing cases feed text in and compare the printed form, the combined
 * value() and isNull(). The combined value leaves the build number out, so some comparison and
 * path cases use versions that differ just there. The path cases need the application name and the
 * settings set up before they run.
 */
#include "common/kaversion.h"
#include "common/kopath.h"
#include "common/kosettings.h"

#include <QCoreApplication>
#include <QtTest>

class tst_KaVersion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void partialSetTextKeepsLaterNumbers();
    void valueCacheFollowsAssignment();
    void compare_data();
    void compare();
    void extremes();
    void versionPaths_data();
    void versionPaths();
};

void tst_KaVersion::initTestCase()
{
    // Set before a path is asked for: KoPath works out its folders once per process, so a name set
    // later could miss them.
    QCoreApplication::setApplicationName(QStringLiteral("Vanto"));
    KoSettings::instance()->init(QStringLiteral("Vanto"), QString());
}

void tst_KaVersion::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("isNull");

    QTest::newRow("empty") << QString() << "0.0.0.0" << quint64(0) << true;
    // The value is first * 10000000 + second * 1000 + third: 20000000 + 2000 + 7 = 20002007. The
    // build number 201 is not in it.
    QTest::newRow("full") << "2.2.7.201" << "2.2.7.201" << quint64(20002007) << false;
    QTest::newRow("major only") << "3" << "3.0.0.0" << quint64(30000000) << false;
    QTest::newRow("fifth piece ignored") << "1.2.3.4.5" << "1.2.3.4" << quint64(10002003) << false;
    // An empty piece counts as 0 and keeps its place, so the 3 stays the third number.
    QTest::newRow("empty piece") << "1..3" << "1.0.3.0" << quint64(10000003) << false;
    // Pieces that are no numbers become 0, but the version was given text and so is not null,
    // unlike the empty row.
    QTest::newRow("letters") << "a.b.c.d" << "0.0.0.0" << quint64(0) << false;
    // -1 becomes the largest unsigned 32-bit number, and the value wraps at 32 bits too:
    // 4294967296 - 10000000 = 4284967296.
    QTest::newRow("negative wraps") << "-1" << "4294967295.0.0.0" << quint64(4294967295u * 10000000ull % (1ull << 32))
                                    << false;
    QTest::newRow("leading zeros and blanks") << "22.00. 0 .209" << "22.0.0.209" << quint64(220000000) << false;
    QTest::newRow("build only differs") << "0.0.0.7" << "0.0.0.7" << quint64(0) << false;
}

void tst_KaVersion::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    QFETCH(quint64, value);
    QFETCH(bool, isNull);

    const KaVersion version(text);
    QCOMPARE(version.toString(), printed);
    QCOMPARE(version.value(), value);
    QCOMPARE(version.value(), value); // the cached value agrees with the computed one
    QCOMPARE(version.isNull(), isNull);
}

void tst_KaVersion::partialSetTextKeepsLaterNumbers()
{
    KaVersion version(QStringLiteral("1.2.3.4"));
    QCOMPARE(version.value(), quint64(10002003));
    // Replaces the first number alone. value() was read above, so this also shows that setText
    // drops the cached 10002003: 70000000 + 2003 = 70002003.
    version.setText(QStringLiteral("7"));
    QCOMPARE(version.toString(), QStringLiteral("7.2.3.4"));
    QCOMPARE(version.value(), quint64(70002003));
}

void tst_KaVersion::valueCacheFollowsAssignment()
{
    KaVersion version(QStringLiteral("2.2.7.201"));
    QCOMPARE(version.value(), quint64(20002007));
    // The left side has already cached 20002007, and the assignment must not leave that behind.
    version = KaVersion(QStringLiteral("3.0.0.0"));
    QCOMPARE(version.value(), quint64(30000000));
}

void tst_KaVersion::compare_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("order"); // -1 less, 0 equal, 1 greater

    // Compared as text, 1.10 would come before 1.9.
    QTest::newRow("numbers, not text") << "1.10.0.0" << "1.9.0.0" << 1;
    // Both have the value 20002007, so comparing value() alone would call them equal.
    QTest::newRow("build decides") << "2.2.7.201" << "2.2.7.202" << -1;
    QTest::newRow("equal") << "2.2.7.201" << "2.2.7.201" << 0;
    QTest::newRow("written differently") << "22.00.0.209" << "22.0.0.209" << 0;
    // -1 is held as 4294967295 and is therefore the larger one.
    QTest::newRow("unsigned compare") << "-1" << "5" << 1;
    QTest::newRow("major first") << "3.0.0.0" << "2.99.99.99" << 1;
}

void tst_KaVersion::compare()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, order);

    const KaVersion a(left);
    const KaVersion b(right);
    QCOMPARE(a == b, order == 0);
    QCOMPARE(a < b, order < 0);
    QCOMPARE(a > b, order > 0);
    QCOMPARE(b < a, order > 0);
}

void tst_KaVersion::extremes()
{
    const KaVersion one(QStringLiteral("1.0.0.0"));
    const KaVersion two(QStringLiteral("2.0.0.0"));
    QList<KaVersion> versions{one, two, two};

    QCOMPARE(KaVersion::minimum(versions), one);
    QCOMPARE(KaVersion::maximum(versions), two);
    QCOMPARE(KaVersion::takeMaximum(versions), two);
    QCOMPARE(versions, QList<KaVersion>{one});
    QCOMPARE(KaVersion::takeMinimum(versions), one);
    QVERIFY(versions.isEmpty());

    // An empty list yields a null version, and taking from it leaves it empty.
    QVERIFY(KaVersion::maximum(versions).isNull());
    QVERIFY(KaVersion::takeMinimum(versions).isNull());
    QVERIFY(versions.isEmpty());

    // Of equal extremes the first one wins. A parsed 0.0.0.0 equals the default version, and
    // only isNull tells the two apart; both orders, so that neither the first nor the last
    // can win by chance.
    const KaVersion parsed(QStringLiteral("0.0.0.0"));
    const KaVersion unset;
    QVERIFY(parsed == unset && !parsed.isNull() && unset.isNull());
    for (const QList<KaVersion> &equal : {QList<KaVersion>{parsed, unset}, QList<KaVersion>{unset, parsed}}) {
        const bool firstIsNull = equal.first().isNull();
        QCOMPARE(KaVersion::maximum(equal).isNull(), firstIsNull);
        QCOMPARE(KaVersion::minimum(equal).isNull(), firstIsNull);
    }
}

void tst_KaVersion::versionPaths_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("folder"); // below the application dir; empty for no path

    QTest::newRow("installed") << "2.2.7.201" << "2.2.7.201";
    // The folder is named after all four numbers, so two builds with the same value() get separate
    // folders.
    QTest::newRow("same value, other build") << "2.2.7.202" << "2.2.7.202";
    QTest::newRow("short text") << "2.2.7" << "2.2.7.0";
    QTest::newRow("default") << QString() << QString();
    // Not null, yet without a path: its value is 0, like that of the default version.
    QTest::newRow("build only") << "0.0.0.9" << QString();
}

void tst_KaVersion::versionPaths()
{
    QFETCH(QString, version);
    QFETCH(QString, folder);

    const KaVersion v(version);
    const QString applicationDir = KoPath::instance()->applicationDir();
    const KoSettings *settings = KoSettings::instance();
    if (folder.isEmpty()) {
        // No folder must mean no file path either. Joined to an empty folder, the name would
        // become "/VantoService.exe", a path at the root.
        QVERIFY(KoPath::instance()->versionDir(v).isEmpty());
        QVERIFY(settings->versionFilePath(QStringLiteral("VantoService.exe"), v).isEmpty());
        QVERIFY(settings->browserExecutablePath(v).isEmpty());
        return;
    }
    const QString dir = applicationDir + QLatin1Char('/') + folder;
    QCOMPARE(KoPath::instance()->versionDir(v), dir);
    QCOMPARE(settings->versionFilePath(QStringLiteral("VantoService.exe"), v), dir + QStringLiteral("/VantoService.exe"));
    QCOMPARE(settings->versionFilePath(QStringLiteral("a/b.dll"), v), dir + QStringLiteral("/a/b.dll"));
    QCOMPARE(settings->browserExecutablePath(v), dir + QStringLiteral("/browser/Vanto.exe"));
}

QTEST_GUILESS_MAIN(tst_KaVersion)
#include "tst_kaversion.moc"

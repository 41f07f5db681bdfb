/*
 * Checks that the digest reported for a written file equals one computed by reading that file back
 * from disk. Each row writes chunks, may cut the file back and write more, and closes it before
 * the two digests are compared. A second test covers creation: a name already taken is refused,
 * and one object can create its file again after removing it.
 */
#include "download/kadigestedfile.h"
#include "download/kaupdateformat.h"

#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_DigestedFile : public QObject
{
    Q_OBJECT

private slots:
    void digestOfWhatLiesInTheFile_data();
    void digestOfWhatLiesInTheFile();
    void createdAfresh();
};

void tst_DigestedFile::digestOfWhatLiesInTheFile_data()
{
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<int>("cutTo");      // -1: no cut
    QTest::addColumn<QList<int>>("more"); // written after the cut

    const int queue = int(KaBackgroundDigest::queueLimit);
    QTest::newRow("nothing") << QList<int>() << -1 << QList<int>();
    QTest::newRow("small writes") << QList<int>{1, 7, 100} << -1 << QList<int>();
    // More than the queue holds, in pieces of every size: none is lost or reordered.
    QTest::newRow("beyond the queue") << QList<int>{queue, 1, queue * 3 + 5, 4096, queue - 1} << -1 << QList<int>();
    QTest::newRow("cut to nothing") << QList<int>{5000, queue} << 0 << QList<int>{300};
    // Keeps the first write and 17 bytes of the second, so the digest must drop the rest of that
    // write and the 10 bytes after it. The file ends up 3 * queue + 20 bytes long.
    QTest::newRow("cut inside a write") << QList<int>{queue, queue, 10} << queue + 17 << QList<int>{queue * 2, 3};
    QTest::newRow("cut at the end") << QList<int>{queue * 2} << queue * 2 << QList<int>{1};
}

void tst_DigestedFile::digestOfWhatLiesInTheFile()
{
    QFETCH(QList<int>, writes);
    QFETCH(int, cutTo);
    QFETCH(QList<int>, more);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    KaDigestedFile file(dir.filePath(QStringLiteral("working")));
    QVERIFY(file.createNew());

    // Runs on across both calls of writeAll, so each chunk has its own seed and a swapped or
    // repeated chunk would show in the digest.
    quint32 seed = 1;
    const auto writeAll = [&](const QList<int> &sizes) {
        for (int size : sizes)
            QCOMPARE(file.write(TestFiles::randomBytes(size, seed++)), qint64(size));
    };
    writeAll(writes);
    if (cutTo >= 0)
        QVERIFY(file.cutBackTo(cutTo));
    writeAll(more);
    file.close();

    QFile written(file.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(file.digest(), updateDigest(&written));
}

void tst_DigestedFile::createdAfresh()
{
    // Nothing is opened through what already lies under the name, and a new file starts a new digest.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("working"));
    QVERIFY(TestFiles::write(path, "someone else's"));
    KaDigestedFile file(path);
    QVERIFY(!file.createNew());
    QCOMPARE(TestFiles::read(path), QByteArray("someone else's"));

    QVERIFY(QFile::remove(path));
    QVERIFY(file.createNew());
    QCOMPARE(file.write("first"), qint64(5));
    file.close();
    QVERIFY(file.remove());
    // A digest carried over from the first round would cover "firstsecond", while the file holds
    // only "second".
    QVERIFY(file.createNew());
    QCOMPARE(file.write("second"), qint64(6));
    file.close();
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(file.digest(), updateDigest(&written));
}

QTEST_GUILESS_MAIN(tst_DigestedFile)
#include "tst_digestedfile.moc"

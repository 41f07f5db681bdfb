#include "download/kaupdateformat.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Data that compresses poorly, so streams span many read chunks.
QByteArray noise(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : data)
        byte = char(generator.bounded(256));
    return data;
}

} // namespace

class tst_UpdateFormat : public QObject
{
    Q_OBJECT

private slots:
    void digestOfNothing();
    void digest_data();
    void digest();
    void expand_data();
    void expand();
};

void tst_UpdateFormat::digestOfNothing()
{
    // Keccak-512 as submitted; FIPS 202 SHA3-512 of nothing begins a69f73cca23a9ac5.
    QBuffer empty;
    QVERIFY(empty.open(QIODevice::ReadOnly));
    const QString digest = updateDigest(&empty);
    QCOMPARE(digest.size(), 128);
    QVERIFY(digest.startsWith(QLatin1String("0eab42de4c3ceb9235fc91acffe746b2")));
}

void tst_UpdateFormat::digest_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("short") << QByteArray("Vanto");
    QTest::newRow("one chunk exactly") << noise(64 * 1024);
    QTest::newRow("several chunks and a tail") << noise(3 * 64 * 1024 + 17);
}

void tst_UpdateFormat::digest()
{
    QFETCH(QByteArray, data);
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(data, QCryptographicHash::Keccak_512).toHex());
    QCOMPARE(updateDigest(&buffer), expected);
}

void tst_UpdateFormat::expand_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("expected"); // what qUncompress yields, for a valid stream
    QTest::addColumn<int>("mostWritten");     // bound on what an invalid stream may leave
    QTest::addColumn<QList<int>>("pieceSizes"); // the stream is fed in pieces of these sizes, in turn

    const QByteArray text = QByteArray("Vanto update ").repeated(10000);
    const QByteArray random = noise(300 * 1024);
    const QByteArray large = qCompress(random);
    const auto withPrefix = [](quint32 size, const QByteArray &stream) {
        QByteArray prefix(4, Qt::Uninitialized);
        qToBigEndian(size, prefix.data());
        return prefix + stream.mid(4);
    };
    // Each stream whole, and as the bytes arrive from the network: the prefix split, pieces of
    // every size, a byte at a time.
    const auto row = [](const char *name, const QByteArray &stream, bool valid, const QByteArray &expected,
                        int mostWritten) {
        QTest::addRow("%s, whole", name) << stream << valid << expected << mostWritten << QList<int>{stream.size()};
        QTest::addRow("%s, in pieces", name) << stream << valid << expected << mostWritten
                                             << QList<int>{1, 2, 3, 1000, 1, 70000};
    };
    row("text", qCompress(text), true, text, 0);
    row("many chunks", large, true, random, 0);
    row("empty file", qCompress(QByteArray()), true, QByteArray(), 0);
    row("bytes after the stream", qCompress(text) + QByteArray("trailing"), true, text, 0);
    // The length prefix binds: a stream that expands to more never writes more than it
    // announced, and one that expands to less is refused as well.
    row("prefix too small", withPrefix(text.size() - 1, qCompress(text)), false, QByteArray(), text.size() - 1);
    row("prefix too large", withPrefix(text.size() + 1, qCompress(text)), false, QByteArray(), text.size());
    row("prefix 0 with data", withPrefix(0, qCompress(text)), false, QByteArray(), 0);
    // More than qUncompress can hold: refused before anything is expanded.
    row("prefix 0xFFFFFFFF", withPrefix(0xFFFFFFFF, qCompress(text)), false, QByteArray(), 0);
    row("prefix alone, not 0", QByteArray::fromHex("00000010"), false, QByteArray(), 0);
    row("shorter than a prefix", QByteArray::fromHex("000000"), false, QByteArray(), 0);
    row("nothing", QByteArray(), false, QByteArray(), 0);
    row("cut short", large.left(large.size() / 2), false, QByteArray(), random.size());
    row("corrupt", QByteArray::fromHex("0000001078da") + noise(100), false, QByteArray(), 0x10);
}

void tst_UpdateFormat::expand()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, valid);
    QFETCH(QList<int>, pieceSizes);
    QByteArray expanded;
    QBuffer target(&expanded);
    QVERIFY(target.open(QIODevice::WriteOnly));
    CompressedStreamExpander expander(&target);

    bool refused = false;
    int offset = 0;
    for (int piece = 0; offset < stream.size() && !refused; ++piece) {
        const int size = qMin(pieceSizes.at(piece % pieceSizes.size()), stream.size() - offset);
        refused = !expander.addData(stream.constData() + offset, size);
        offset += size;
    }
    QCOMPARE(!refused && expander.finish(), valid);
    if (valid) {
        QTEST(expanded, "expected");
        QCOMPARE(qUncompress(stream), expanded);
    } else {
        QFETCH(int, mostWritten);
        QVERIFY2(expanded.size() <= mostWritten, qPrintable(QString::number(expanded.size())));
    }
}

QTEST_GUILESS_MAIN(tst_UpdateFormat)
#include "tst_updateformat.moc"

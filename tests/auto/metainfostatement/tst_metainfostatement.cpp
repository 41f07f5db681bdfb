#include "download/kametainfosignature.h"

#include "testsigningkey.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray body = QByteArrayLiteral("{\"Version\": \"32.0.0.1\", \"Hash\": \"0\"}\n");

} // namespace

// How the key setting and a signature file are read; the states a host can serve are tested
// against real hosts in tst_applicationdownloader.
class tst_MetaInfoSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verify_data();
    void verify();

private:
    QTemporaryDir m_dir;
    TestSigningKey m_key{m_dir.filePath(QStringLiteral("key.pem"))};
    TestSigningKey m_otherKey{m_dir.filePath(QStringLiteral("other-key.pem"))};
};

void tst_MetaInfoSignature::initTestCase()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_key.generate(), qPrintable(m_key.errorString()));
    QVERIFY2(m_otherKey.generate(), qPrintable(m_otherKey.errorString()));
}

void tst_MetaInfoSignature::verify_data()
{
    QTest::addColumn<QString>("keySetting");
    QTest::addColumn<int>("keyCount");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<QString>("failure");

    const QString key = QString::fromLatin1(m_key.publicKey().toBase64());
    const QString otherKey = QString::fromLatin1(m_otherKey.publicKey().toBase64());
    const QByteArray signature = m_key.sign(body).toBase64();
    QCOMPARE(signature.size(), 88);

    QTest::newRow("one key, line end") << key << 1 << signature + '\n' << QString();
    QTest::newRow("Windows line end") << key << 1 << signature + "\r\n" << QString();
    QTest::newRow("no line end") << key << 1 << signature << QString();
    QTest::newRow("blanks and empty entries in the setting")
        << QStringLiteral(" , %1 ,, %2 ").arg(otherKey, key) << 2 << signature + '\n' << QString();
    QTest::newRow("split over two lines") << key << 1 << signature.left(44) + '\n' + signature.mid(44) + '\n'
                                          << QStringLiteral("the signature is not base64");
    QTest::newRow("blank") << key << 1 << QByteArray(" \n") << QStringLiteral("the signature file is empty");
    // A damaged entry is no key, but it still asks for signatures: the check is not switched off.
    QTest::newRow("malformed key only") << QStringLiteral("not*base64") << 1 << signature + '\n'
                                        << QStringLiteral("no public key verifies the signature");
    QTest::newRow("key cut short") << key.left(40) << 1 << signature + '\n'
                                   << QStringLiteral("no public key verifies the signature");
    QTest::newRow("malformed key beside a good one") << QStringLiteral("not*base64,") + key << 2 << signature + '\n'
                                                     << QString();
    QTest::newRow("empty setting") << QStringLiteral(" ") << 0 << signature + '\n'
                                   << QStringLiteral("no public key verifies the signature");
}

void tst_MetaInfoSignature::verify()
{
    QFETCH(QString, keySetting);
    QFETCH(int, keyCount);
    QFETCH(QByteArray, signatureFile);
    QFETCH(QString, failure);

    const QList<QByteArray> keys = parseMetaInfoPublicKeys(keySetting);
    QCOMPARE(keys.size(), keyCount);
    QString reason;
    QCOMPARE(verifyMetaInfoSignature(body, signatureFile, keys, &reason), failure.isEmpty());
    QCOMPARE(reason, failure);
}

QTEST_GUILESS_MAIN(tst_MetaInfoSignature)
#include "tst_metainfosignature.moc"

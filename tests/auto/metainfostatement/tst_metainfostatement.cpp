/*
 * Checks how signed statements about a served meta info file are written, parsed and verified.
 * initTestCase() makes three key pairs in a temporary folder, and the data functions sign
 * statements with them. A statement consists of four lines of text (format, path, sequence,
 * expiry) and a signature line; the signature covers those lines and the body of the file.
 * checkMetaInfoStatement() gets the statement together with the body, path, keys and clock and
 * must either fill in the values it read or give the exact reason for refusing. Rows that test the
 * format are signed again after the change, so that the signature cannot be what refuses them.
 */
#include "download/kametainfostatement.h"

#include "testsigningkey.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Signed byte for byte, with its final line end. Its content does not matter here: the statement
// check is given it only as bytes to verify.
const QByteArray body = QByteArrayLiteral("{\"Version\": \"32.0.0.1\", \"Hash\": \"0\"}\n");
const QString path = QStringLiteral("/Vanto/latest.meta.info");
// The same instant is written as a QDateTime in headAsDescribed(), in the rows around the expiry
// and at the end of check(); these have to change together with this text.
const QString expires = QStringLiteral("2027-01-16T00:00:00Z");
// The computer's clock in most rows: before the expiry.
const QDateTime now(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC);

} // namespace

// How the key setting and a statement are read and checked, at a clock of the test's choice;
// the states a host can serve, and the sequence kept between runs, are tested against real
// hosts in tst_applicationdownloader.
class tst_MetaInfoStatement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keySetting_data();
    void keySetting();
    void headAsDescribed();
    void check_data();
    void check();

private:
    // Declared before the keys because their initializers ask it for file names, and members are
    // built in the order of their declaration.
    QTemporaryDir m_dir;
    TestSigningKey m_key{m_dir.filePath(QStringLiteral("key.pem"))};
    TestSigningKey m_otherKey{m_dir.filePath(QStringLiteral("other-key.pem"))};
    // Never handed to the check as an accepted key, so whatever it signs has to be refused.
    TestSigningKey m_unknownKey{m_dir.filePath(QStringLiteral("unknown-key.pem"))};
};

void tst_MetaInfoStatement::initTestCase()
{
    VANTO_REQUIRE_TEST_SIGNING_KEYS();
    QVERIFY(m_dir.isValid());
    // The keys must exist before any data function runs, as those already sign statements and read
    // public keys. Qt Test calls initTestCase() ahead of them.
    QVERIFY2(m_key.generate(), qPrintable(m_key.errorString()));
    QVERIFY2(m_otherKey.generate(), qPrintable(m_otherKey.errorString()));
    QVERIFY2(m_unknownKey.generate(), qPrintable(m_unknownKey.errorString()));
}

void tst_MetaInfoStatement::keySetting_data()
{
    QTest::addColumn<QString>("keySetting");
    // keyCount counts entries, not usable keys: a damaged entry still takes a place in the list.
    // verifies says whether m_key, which signs the statement in keySetting(), can be found there.
    QTest::addColumn<int>("keyCount");
    QTest::addColumn<bool>("verifies");

    const QString key = QString::fromLatin1(m_key.publicKey().toBase64());
    const QString otherKey = QString::fromLatin1(m_otherKey.publicKey().toBase64());
    QTest::newRow("one key") << key << 1 << true;
    // Split at the commas this gives a blank, the first key, an empty text and the second key;
    // after trimming, two entries remain. The signing key is the second, so the check has to go on
    // past a key that does not match.
    QTest::newRow("blanks and empty entries") << QStringLiteral(" , %1 ,, %2 ").arg(otherKey, key) << 2 << true;
    // A damaged entry is no key, but it still asks for statements: the check is not switched off.
    QTest::newRow("malformed key only") << QStringLiteral("not*base64") << 1 << false;
    // 40 characters are ten whole base64 groups and decode without error to 30 bytes, so this
    // entry fails for its length and not for its characters.
    QTest::newRow("key cut short") << key.left(40) << 1 << false;
    QTest::newRow("malformed key beside a good one") << QStringLiteral("not*base64,") + key << 2 << true;
    // Unlike a damaged entry, blank text leaves the list empty. A check against an empty list must
    // still fail and not pass for want of a key.
    QTest::newRow("empty setting") << QStringLiteral(" ") << 0 << false;
}

void tst_MetaInfoStatement::keySetting()
{
    QFETCH(QString, keySetting);
    QFETCH(int, keyCount);
    QFETCH(bool, verifies);

    const QList<QByteArray> keys = parseMetaInfoPublicKeys(keySetting);
    QCOMPARE(keys.size(), keyCount);
    const QByteArray statement = m_key.statementFile(TestSigningKey::statementHead(path, 1, expires), body);
    KaMetaInfoStatement read;
    QString failure;
    QCOMPARE(checkMetaInfoStatement(statement, body, path, keys, now, &read, &failure), verifies);
    // Damaged, short and absent keys are not told apart here: the reason is the same for all of
    // them, and it stays empty on success.
    QCOMPARE(failure, verifies ? QString() : QStringLiteral("no public key verifies the signature"));
}

void tst_MetaInfoStatement::headAsDescribed()
{
    // What the publisher signs is the format as written out independently in the fixture.
    const QDateTime time(QDate(2027, 1, 16), QTime(0, 0), Qt::UTC);
    // The two sides are written separately, one in the program and one in the fixture, so a change
    // of format in only one of them shows up here.
    QCOMPARE(metaInfoStatementHead(path, 1765958400, time), TestSigningKey::statementHead(path, 1765958400, expires));
    // The time is passed in local time and must still be written in UTC with a "Z". The expected
    // side also pins maxMetaInfoSequence to 2^63-1, the highest value a qint64 holds.
    QCOMPARE(metaInfoStatementHead(path, maxMetaInfoSequence, time.toLocalTime()),
             TestSigningKey::statementHead(path, Q_INT64_C(9223372036854775807), expires));
}

void tst_MetaInfoStatement::check_data()
{
    QTest::addColumn<QByteArray>("statement");
    QTest::addColumn<QByteArray>("servedBody");
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<QString>("failure");
    // Compared only when the statement is accepted; the 0 in the refused rows merely fills the
    // column.
    QTest::addColumn<qint64>("sequence");

    const auto head = [](qint64 sequence) { return TestSigningKey::statementHead(path, sequence, expires); };
    const QByteArray valid = m_key.statementFile(head(1765958400), body);
    // The rows below cut up and change this statement, so an empty one from a failed signing would
    // make them test something else.
    QVERIFY(!valid.isEmpty());
    // A head as given, signed like a good one: only the format refuses it.
    const auto signedHead = [this](const QByteArray &text) { return m_key.statementFile(text, body); };
    // Replaces one line of a good head and signs the result. Lines count from 0 here (1 is the
    // path, 2 the sequence, 3 the expiry) but from 1 in the messages. The head ends in a line end,
    // so split() gives an empty fifth element, and join() puts that line end back.
    const auto withLine = [&](int line, const QByteArray &text) {
        QByteArrayList lines = head(17).split('\n');
        lines[line] = text;
        return signedHead(lines.join('\n'));
    };
    const QString malformed = QStringLiteral("malformed statement: ");
    const QString sequenceForm = malformed + QStringLiteral("the sequence \"%1\" is not a number from 0 to "
                                                           "9223372036854775807 without sign or leading zeros");
    const QString expiryForm = malformed + QStringLiteral("the expiry \"%1\" is not a UTC time such as 2027-01-16T00:00:00Z");
    // The keyword and its blank are 10 characters long, hence mid(10) below for the base64 text
    // behind them.
    QByteArray signatureLine = valid.mid(valid.lastIndexOf("signature "));
    // A signature has 64 bytes, which is 21 groups of three and one byte over, so its base64 text
    // ends in "==". Cutting three characters removes that padding and the line end, and the line
    // end is put back. The check below makes sure that this is what was cut.
    const QByteArray withoutPadding = valid.left(valid.size() - 3) + '\n';
    QVERIFY(valid.endsWith("==\n"));

    // The keys are m_otherKey and m_key: most rows are signed by the second of two keys.
    QTest::newRow("first of two keys") << m_otherKey.statementFile(head(5), body) << body << now << QString() << Q_INT64_C(5);
    QTest::newRow("valid") << valid << body << now << QString() << Q_INT64_C(1765958400);
    QTest::newRow("sequence 0") << signedHead(head(0)) << body << now << QString() << Q_INT64_C(0);
    QTest::newRow("highest sequence") << signedHead(head(Q_INT64_C(9223372036854775807))) << body << now << QString()
                                      << Q_INT64_C(9223372036854775807);
    // Together with the next row this marks the limit: a statement is good up to 23:59:59 and
    // already expired at the very second it names.
    QTest::newRow("a second before the expiry") << valid << body << QDateTime(QDate(2027, 1, 15), QTime(23, 59, 59), Qt::UTC)
                                                << QString() << Q_INT64_C(1765958400);
    QTest::newRow("at the expiry") << valid << body << QDateTime(QDate(2027, 1, 16), QTime(0, 0), Qt::UTC)
                                   << QStringLiteral("expired at 2027-01-16T00:00:00Z, the computer's clock says "
                                                     "2027-01-16T00:00:00Z")
                                   << Q_INT64_C(0);
    QTest::newRow("expired") << valid << body << QDateTime(QDate(2027, 2, 1), QTime(9, 0), Qt::UTC)
                             << QStringLiteral("expired at 2027-01-16T00:00:00Z, the computer's clock says "
                                               "2027-02-01T09:00:00Z")
                             << Q_INT64_C(0);
    // Correctly signed, yet refused: the path is part of the signed text, so a genuine statement
    // for one file cannot be served beside another.
    QTest::newRow("for another path")
        << signedHead(TestSigningKey::statementHead(QStringLiteral("/Flash/flash.meta.info"), 17, expires)) << body << now
        << QStringLiteral("statement is for /Flash/flash.meta.info") << Q_INT64_C(0);
    QTest::newRow("for the XP path")
        << signedHead(TestSigningKey::statementHead(QStringLiteral("/Vanto/XP/latest.meta.info"), 17, expires)) << body
        << now << QStringLiteral("statement is for /Vanto/XP/latest.meta.info") << Q_INT64_C(0);
    const QString noKey = QStringLiteral("no public key verifies the signature");
    QTest::newRow("other key") << m_unknownKey.statementFile(head(17), body) << body << now << noKey << Q_INT64_C(0);
    // A single blank after the body is enough, because the body is compared through the signature
    // and not by its JSON content.
    QTest::newRow("body changed") << valid << body + ' ' << now << noKey << Q_INT64_C(0);
    // Changed after signing, unlike the rows made with withLine(). The lines are still well
    // formed, so only the signature gives the change away.
    QTest::newRow("signed lines changed") << QByteArray(valid).replace("sequence 1765958400", "sequence 1765958401")
                                          << body << now << noKey << Q_INT64_C(0);

    QTest::newRow("empty") << QByteArray() << body << now << malformed + QStringLiteral("the file is empty") << Q_INT64_C(0);
    QTest::newRow("another first line") << withLine(0, "vanto-meta-statement 2") << body << now
                                        << malformed + QStringLiteral("line 1 is not \"vanto-meta-statement 1\"")
                                        << Q_INT64_C(0);
    // The lines are all there but path and sequence have changed places; the order is fixed, and
    // the first line out of place is named.
    QTest::newRow("another order")
        << signedHead(QByteArrayLiteral("vanto-meta-statement 1\nsequence 17\npath /Vanto/latest.meta.info\nexpires ")
                      + expires.toLatin1() + '\n')
        << body << now << malformed + QStringLiteral("line 2 does not begin with \"path \"") << Q_INT64_C(0);
    QTest::newRow("line missing")
        << signedHead(QByteArrayLiteral("vanto-meta-statement 1\npath /Vanto/latest.meta.info\nsequence 17\n")) << body
        << now << malformed + QStringLiteral("4 lines, not 5") << Q_INT64_C(0);
    // Four lines of the head, the repeated one and the signature make six. The number of lines is
    // reported, not the repetition.
    QTest::newRow("line repeated") << signedHead(head(17) + "expires " + expires.toLatin1() + '\n') << body << now
                                   << malformed + QStringLiteral("6 lines, not 5") << Q_INT64_C(0);
    QTest::newRow("trailing line") << valid + "signature\n" << body << now << malformed + QStringLiteral("6 lines, not 5")
                                   << Q_INT64_C(0);
    // An empty line counts as a line too, so nothing may follow the line end of the signature.
    QTest::newRow("trailing blank line") << valid + '\n' << body << now << malformed + QStringLiteral("6 lines, not 5")
                                         << Q_INT64_C(0);
    QTest::newRow("no final line end") << valid.chopped(1) << body << now
                                       << malformed + QStringLiteral("the last line has no line end") << Q_INT64_C(0);
    // With "\r\n" the first line still has "\r" at its end when it is split at "\n", so it no
    // longer equals the expected text.
    QTest::newRow("Windows line ends") << QByteArray(valid).replace("\n", "\r\n") << body << now
                                       << malformed + QStringLiteral("line 1 is not \"vanto-meta-statement 1\"")
                                       << Q_INT64_C(0);
    // Exactly one blank ends the keyword. The second one becomes part of the value, which then
    // does not begin with a slash.
    QTest::newRow("two blanks") << withLine(1, "path  /Vanto/latest.meta.info") << body << now
                                << malformed + QStringLiteral("the path \" /Vanto/latest.meta.info\" is not a server path")
                                << Q_INT64_C(0);
    QTest::newRow("path empty") << withLine(1, "path ") << body << now
                                << malformed + QStringLiteral("the path \"\" is not a server path") << Q_INT64_C(0);
    // An ordinary number conversion would read "017" and the "+17" of the next row as 17. Each
    // sequence may be spelled in one way only, so both are refused.
    QTest::newRow("sequence with a leading zero") << withLine(2, "sequence 017") << body << now << sequenceForm.arg(QStringLiteral("017"))
                                                  << Q_INT64_C(0);
    QTest::newRow("sequence with a sign") << withLine(2, "sequence +17") << body << now << sequenceForm.arg(QStringLiteral("+17"))
                                          << Q_INT64_C(0);
    QTest::newRow("negative sequence") << withLine(2, "sequence -1") << body << now << sequenceForm.arg(QStringLiteral("-1"))
                                       << Q_INT64_C(0);
    // One more than the highest sequence: it must be refused and must not wrap round to a negative
    // number.
    QTest::newRow("sequence beyond 2^63-1") << withLine(2, "sequence 9223372036854775808") << body << now
                                            << sequenceForm.arg(QStringLiteral("9223372036854775808")) << Q_INT64_C(0);
    QTest::newRow("sequence empty") << withLine(2, "sequence ") << body << now << sequenceForm.arg(QString()) << Q_INT64_C(0);
    QTest::newRow("expiry with a blank") << withLine(3, "expires 2027-01-16 00:00:00Z") << body << now
                                         << expiryForm.arg(QStringLiteral("2027-01-16 00:00:00Z")) << Q_INT64_C(0);
    // A valid time in ISO 8601, but with an offset; only the form in UTC that ends in "Z" is
    // taken, to the second and without fractions.
    QTest::newRow("expiry in local time") << withLine(3, "expires 2027-01-16T00:00:00+01:00") << body << now
                                          << expiryForm.arg(QStringLiteral("2027-01-16T00:00:00+01:00")) << Q_INT64_C(0);
    QTest::newRow("expiry with fractions") << withLine(3, "expires 2027-01-16T00:00:00.000Z") << body << now
                                           << expiryForm.arg(QStringLiteral("2027-01-16T00:00:00.000Z")) << Q_INT64_C(0);
    QTest::newRow("expiry on no day") << withLine(3, "expires 2027-02-30T00:00:00Z") << body << now
                                      << expiryForm.arg(QStringLiteral("2027-02-30T00:00:00Z")) << Q_INT64_C(0);
    // ISO 8601 knows hour 24 as the end of a day, and a lenient reader would turn it into midnight
    // of January 17.
    QTest::newRow("expiry at hour 24") << withLine(3, "expires 2027-01-16T24:00:00Z") << body << now
                                       << expiryForm.arg(QStringLiteral("2027-01-16T24:00:00Z")) << Q_INT64_C(0);
    QTest::newRow("signature line missing its keyword") << valid.left(valid.lastIndexOf("signature ")) + signatureLine.mid(10)
                                                        << body << now
                                                        << malformed + QStringLiteral("line 5 does not begin with \"signature \"")
                                                        << Q_INT64_C(0);
    // The tenth character from the end lies in the signature text, ahead of "==" and the line end,
    // and "*" is not in the base64 alphabet.
    QTest::newRow("signature not base64") << QByteArray(valid).replace(valid.size() - 10, 1, "*") << body << now
                                          << malformed + QStringLiteral("the signature is not base64") << Q_INT64_C(0);
    QTest::newRow("signature without padding") << withoutPadding << body << now
                                               << malformed + QStringLiteral("the signature is not base64") << Q_INT64_C(0);
    // 63 bytes are 21 whole groups of three, so this is well-formed base64 without padding, and
    // only the length is left to refuse it.
    const QByteArray shortSignature = valid.left(valid.lastIndexOf("signature ")) + "signature "
        + QByteArray::fromBase64(signatureLine.mid(10)).left(63).toBase64() + '\n';
    QTest::newRow("signature of 63 bytes") << shortSignature << body << now
                                           << malformed + QStringLiteral("the signature has 63 bytes, not 64") << Q_INT64_C(0);
    // This line alone is longer than the 1024 bytes allowed for the whole file, so the size is
    // reported, although the signature is good and the path begins with a slash.
    QTest::newRow("over 1 KiB") << withLine(1, "path /" + QByteArray(1024, 'a')) << body << now
                                << malformed + QStringLiteral("larger than 1024 bytes") << Q_INT64_C(0);
}

void tst_MetaInfoStatement::check()
{
    QFETCH(QByteArray, statement);
    QFETCH(QByteArray, servedBody);
    QFETCH(QDateTime, clock);
    QFETCH(QString, failure);
    QFETCH(qint64, sequence);

    // m_key comes second on purpose, so that the rows it signs need the check to try more than the
    // first key.
    const QList<QByteArray> keys = {m_otherKey.publicKey(), m_key.publicKey()};
    KaMetaInfoStatement read;
    QString reason;
    QCOMPARE(checkMetaInfoStatement(statement, servedBody, path, keys, clock, &read, &reason), failure.isEmpty());
    QCOMPARE(reason, failure);
    // After a refusal the contents of read are not looked at; a caller may rely on them only when
    // the check has succeeded.
    if (failure.isEmpty()) {
        QCOMPARE(read.path, path);
        QCOMPARE(read.sequence, sequence);
        QCOMPARE(read.expires, QDateTime(QDate(2027, 1, 16), QTime(0, 0), Qt::UTC));
    }
}

QTEST_GUILESS_MAIN(tst_MetaInfoStatement)
#include "tst_metainfostatement.moc"

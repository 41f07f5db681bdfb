/*
 * Checks that a detached start refuses the running program's own file whichever path leads to it,
 * while a byte-identical copy still starts. The setup puts a link to the file, a link to its
 * folder and a copy into a temporary folder. Each data row then names the file directly or through
 * one of these, and the test compares both the return value and the captured warnings.
 */
#include "launching/detachedcommand.h"

#include "logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_DetachedCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void neverStartsOwnFile_data();
    void neverStartsOwnFile();

private:
    QTemporaryDir m_dir;
};

void tst_DetachedCommand::initTestCase()
{
    QVERIFY(m_dir.isValid());
#ifdef Q_OS_WIN
    // Skipping here skips the test functions too, so no row runs without its links.
    QSKIP("QFile::link makes a shortcut on Windows, a plain file that no start follows");
#endif
    const QString own = QCoreApplication::applicationFilePath();
    QVERIFY(QFile::link(own, m_dir.filePath(QStringLiteral("linked file"))));
    QVERIFY(QFile::link(QFileInfo(own).path(), m_dir.filePath(QStringLiteral("linked folder"))));
    QVERIFY(QFile::copy(own, m_dir.filePath(QStringLiteral("copy"))));
}

// The program is this test itself, told only to list its test functions should it start.
void tst_DetachedCommand::neverStartsOwnFile_data()
{
    QTest::addColumn<QString>("program"); // "@" stands for the temporary folder
    QTest::addColumn<bool>("started");

    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QTest::newRow("own file") << QCoreApplication::applicationFilePath() << false;
    QTest::newRow("through a linked file") << "@/linked file" << false;
    QTest::newRow("through a linked folder") << "@/linked folder/" + ownName << false;
    QTest::newRow("another file with the same content") << "@/copy" << true;
}

void tst_DetachedCommand::neverStartsOwnFile()
{
    QFETCH(QString, program);
    QFETCH(bool, started);

    program.replace(QLatin1Char('@'), m_dir.path());
    const LogCapture log;
    // The quotes keep a path with a space, such as one ending in "linked file", together as the
    // program.
    QCOMPARE(startDetachedCommand(QStringLiteral("\"%1\" -functions").arg(program)), started);
    const QStringList warnings = log.texts(QtWarningMsg);
    // The refusal names the path as it was passed in, so a linked row expects the link's path, not
    // its target's.
    if (started)
        QCOMPARE(warnings, QStringList());
    else
        QCOMPARE(warnings, QStringList{QStringLiteral("Refused to start the launcher's own file [%1]").arg(program)});
}

QTEST_GUILESS_MAIN(tst_DetachedCommand)
#include "tst_detachedcommand.moc"

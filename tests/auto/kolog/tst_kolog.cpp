/*
 * Checks the message handler that writes warnings and worse to a day file, root/yyyy-MM-dd/1.txt.
 * The handler is installed once for the whole run; each case then gets its own working folder,
 * logs through Qt's message functions and reads the file back to match its lines. The log
 * directory is state of the process that outlives a case: the first case depends on it not being
 * set yet, and the later ones set their own root before they log.
 */
#include "common/kolog.h"

#include "testfiles.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class tst_KoLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void relativeFolderBeforeSetLogDirectory();
    void warningsAndWorseAreWritten();
    void linesAppendInOrderFromEveryThread();
    void unusableDayFolderFallsBackToCurrentDirectory();
    void percentSignsInFolderPath();

private:
    QString dayFile(const QString &root) const;

    QTemporaryDir m_root;
    QString m_previousDirectory;
};

void tst_KoLog::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_previousDirectory = QDir::currentPath();
    installLogHandler();
}

void tst_KoLog::init()
{
    // Every case starts in an empty working folder of its own.
    const QString folder = m_root.filePath(QString::fromLatin1(QTest::currentTestFunction()));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir::setCurrent(folder));
}

void tst_KoLog::cleanupTestCase()
{
    // Puts Qt's default handler back, so that later messages no longer go to the file.
    qInstallMessageHandler(nullptr);
    // Leaves the temporary folder before m_root's destructor deletes it; Windows does not delete a
    // folder that is a process's current one.
    QDir::setCurrent(m_previousDirectory);
}

QString tst_KoLog::dayFile(const QString &root) const
{
    // The two-argument arg() fills both places in one pass. Chained calls would take the "%2" in a
    // root such as "C%2B%2B/log" for a placeholder and put the date there.
    return QStringLiteral("%1/%2/1.txt").arg(root, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

// Matches "[HH:mm:ss] <text>\n" lines exactly.
static QRegularExpression lines(const QStringList &texts)
{
    // The anchors \A and \z span the whole text, so an additional or missing line fails the match.
    // The time is checked for its shape, not its value.
    QString pattern = QStringLiteral("\\A");
    for (const QString &text : texts)
        pattern += QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\] ") + QRegularExpression::escape(text) + QStringLiteral("\\n");
    return QRegularExpression(pattern + QStringLiteral("\\z"));
}

void tst_KoLog::relativeFolderBeforeSetLogDirectory()
{
    // Must stay the first case: with no directory set, the line goes to "log" below the working
    // folder.
    qWarning("download started");
    const QString text = QString::fromUtf8(TestFiles::read(dayFile(QStringLiteral("log"))));
    QVERIFY2(lines({QStringLiteral("download started")}).match(text).hasMatch(), qPrintable(text));
}

void tst_KoLog::warningsAndWorseAreWritten()
{
    const QString root = QDir::current().filePath(QStringLiteral("logroot"));
    setLogDirectory(root);
    qInfo("an info line");
    qCritical("a critical line");
    qDebug("a debug line");
    qWarning("%s", "下载 gestartet");
    // A warning of the framework's own goes to the file as well.
    QObject::connect(this, SIGNAL(noSuchSignal()), this, SLOT(deleteLater()));

    const QByteArray bytes = TestFiles::read(dayFile(root));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes);
    const QStringList written = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The info and debug lines are left out; the critical line, the warning and Qt's complaint
    // about the unknown signal remain.
    QCOMPARE(written.size(), 3);
    // split() took the line feed off, and the pattern needs it.
    QVERIFY(lines({QStringLiteral("a critical line")}).match(written.at(0) + QLatin1Char('\n')).hasMatch());
    QVERIFY(lines({QStringLiteral("下载 gestartet")}).match(written.at(1) + QLatin1Char('\n')).hasMatch());
    QVERIFY(written.last().contains(QStringLiteral("noSuchSignal")));
}

void tst_KoLog::linesAppendInOrderFromEveryThread()
{
    const QString root = QDir::current().filePath(QStringLiteral("threads"));
    setLogDirectory(root);
    qWarning("first");
    QThread *worker = QThread::create([] { qWarning("from a worker"); });
    worker->start();
    // Waiting here fixes the order of the lines and lets the thread end before it is deleted, as
    // Qt requires.
    QVERIFY(worker->wait(5000));
    delete worker;
    qWarning("last");

    const QString text = QString::fromUtf8(TestFiles::read(dayFile(root)));
    QVERIFY2(lines({QStringLiteral("first"), QStringLiteral("from a worker"), QStringLiteral("last")})
                 .match(text).hasMatch(),
             qPrintable(text));
}

void tst_KoLog::unusableDayFolderFallsBackToCurrentDirectory()
{
    // A plain file where the day folder should be sends the line to ./1.txt.
    const QString root = QDir::current().filePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(root));
    // Cuts "/1.txt" off the day file's path, which leaves the path of the day folder for the plain
    // file.
    QFile blocker(dayFile(root).section(QLatin1Char('/'), 0, -2));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setLogDirectory(root);

    qWarning("fallback line");
    const QString text = QString::fromUtf8(TestFiles::read(QStringLiteral("1.txt")));
    QVERIFY2(lines({QStringLiteral("fallback line")}).match(text).hasMatch(), qPrintable(text));
}

void tst_KoLog::percentSignsInFolderPath()
{
    // A user folder named "C%2B%2B" is text in the file's path, not placeholders to fill.
    const QString root = QDir::current().filePath(QStringLiteral("C%2B%2B/log"));
    setLogDirectory(root);
    qWarning("kept");
    const QString text = QString::fromUtf8(TestFiles::read(dayFile(root)));
    QVERIFY2(lines({QStringLiteral("kept")}).match(text).hasMatch(), qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_KoLog)
#include "tst_kolog.moc"

// vanto-publish: makes the tree that the update hosts serve from a browser build and a Flash
// plug-in, and checks such a tree.
#include "metainfosigner.h"
#include "publisher.h"
#include "signingkeyguard.h"
#include "treechecker.h"
#include "treeresigner.h"

#include "download/kametainfostatement.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

const int exitFailure = 1;
// The same value as exitRefusedNames: a script cannot tell the two cases apart by the exit code,
// only by the text on stderr.
const int exitUsage = 2;
// A build or tree that the launcher could not fetch as it is named.
const int exitRefusedNames = 2;

// Statements expire this many days after signing unless told otherwise.
const int defaultStatementLifetime = 30;
// A host may replay a statement until it expires: a longer life freezes launchers for longer.
const int maxStatementLifetime = 90;
// A sequence further ahead of the time in seconds is taken only with --force: once a launcher
// accepts it, that launcher refuses every lower one, the genuine publications of the years up
// to it included.
const qint64 maxSequenceLead = Q_INT64_C(365) * 24 * 60 * 60;

// Hands the exit code back so that a command can complain and return in one statement. The read...
// helpers return a bool instead and drop it; their callers return exitUsage themselves.
int complain(const QString &text, int exitCode = exitFailure)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << text << '\n';
    return exitCode;
}

void warn(const QStringList &lines)
{
    // Warnings go to stderr like complaints, which leaves stdout to the result of a command.
    for (const QString &line : lines)
        QTextStream(stderr) << QCoreApplication::applicationName() << ": warning: " << line << '\n';
}

// The sequence of new statements: --sequence, else the time in seconds, so that a later
// publication always has a higher number. False (and a complaint) when it is malformed, or
// far ahead of the time without --force.
bool readSequence(const QCommandLineParser &parser, qint64 now, qint64 *sequence)
{
    *sequence = now;
    if (!parser.isSet(QStringLiteral("sequence")))
        return true;
    // The pattern and toLongLong() each catch what the other lets through: the pattern refuses
    // "+5", " 5" and "007", while toLongLong() refuses a row of digits too large for 64 bits.
    static const QRegularExpression decimal(QStringLiteral("^(0|[1-9][0-9]*)$"));
    const QString text = parser.value(QStringLiteral("sequence"));
    bool ok = false;
    *sequence = text.toLongLong(&ok);
    if (!decimal.match(text).hasMatch() || !ok) {
        complain(QStringLiteral("--sequence takes a number from 0 to %1 without sign or leading zeros, not \"%2\"")
                     .arg(maxMetaInfoSequence)
                     .arg(text),
                 exitUsage);
        return false;
    }
    // The limit itself still passes: at time 1700000000 the highest sequence taken without --force
    // is 1731536000, which is 31536000 seconds ahead. A sequence below the current time is not
    // questioned here.
    if (*sequence - now > maxSequenceLead && !parser.isSet(QStringLiteral("force"))) {
        complain(QStringLiteral("--sequence %1 lies more than a year ahead of the current time in seconds (%2): a "
                                "launcher that accepts it refuses every publication with a lower sequence, for good; "
                                "give --force if that is meant")
                     .arg(*sequence)
                     .arg(now),
                 exitUsage);
        return false;
    }
    return true;
}

// The expiry of new statements: --expires-in days from now. False (and a complaint) when the
// option is malformed or too long.
bool readExpiry(const QCommandLineParser &parser, const QDateTime &now, QDateTime *expires)
{
    int days = defaultStatementLifetime;
    if (parser.isSet(QStringLiteral("expires-in"))) {
        const QString text = parser.value(QStringLiteral("expires-in"));
        bool ok = false;
        days = text.toInt(&ok);
        // toInt() tolerates blanks around the number, so the comparison with the trimmed text is
        // what refuses " 7".
        if (!ok || days < 1 || text.trimmed() != text) {
            complain(QStringLiteral("--expires-in takes a whole number of days from 1 to %1, not \"%2\"")
                         .arg(maxStatementLifetime)
                         .arg(text),
                     exitUsage);
            return false;
        }
        // Kept apart from the malformed case so that the message can give the reason. 90 days pass
        // and 91 do not, and --force does not lift this limit.
        if (days > maxStatementLifetime) {
            complain(QStringLiteral("--expires-in %1 is more than %2 days: a host could serve a statement to "
                                    "launchers until it expires, long after a newer publication")
                         .arg(days)
                         .arg(maxStatementLifetime),
                     exitUsage);
            return false;
        }
    }
    // To the second, as the statement writes it.
    *expires = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC).addDays(days);
    return true;
}

bool readStatementTerms(const QCommandLineParser &parser, qint64 *sequence, QDateTime *expires)
{
    // The clock is read once, so that the default sequence and the expiry count from the same
    // moment. If the sequence is refused, the expiry is not looked at, and the user gets one
    // complaint at a time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return readSequence(parser, now.toSecsSinceEpoch(), sequence) && readExpiry(parser, now, expires);
}

// "1048576", "512K", "10M", "1G" (binary multiples); -1 when malformed.
qint64 parseSize(const QString &text)
{
    // The pattern has no place for a sign, so the number cannot be negative. "0" does get through;
    // the caller refuses it together with the -1 for malformed text.
    static const QRegularExpression size(QStringLiteral("^([0-9]+)([KMG]?)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    const QString unit = match.captured(2).toUpper();
    // Each unit is a power of two: 512K is 512 << 10 = 524288, and 10M is 10 << 20 = 10485760.
    const int shift = unit.isEmpty() ? 0 : unit == QLatin1String("K") ? 10 : unit == QLatin1String("M") ? 20 : 30;
    // Keeps the shifted result at or below 2^62, within a signed 64-bit number. For G the shift is
    // 30, so the number may be at most 2^32; one more is refused, not wrapped around.
    if (!ok || number > (Q_INT64_C(1) << (62 - shift)))
        return -1;
    return number << shift;
}

// Turns the options into a PublishOptions, with every usage error returned before a Publisher
// exists, then runs it and translates the outcome into an exit code.
int publish(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (arguments.size() != 2)
        return complain(QStringLiteral("publish takes one output folder; see --help"), exitUsage);
    PublishOptions options;
    options.outputDir = arguments.at(1);
    options.buildDir = parser.value(QStringLiteral("build"));
    options.buildVersion = parser.value(QStringLiteral("build-version"));
    options.flashFile = parser.value(QStringLiteral("flash"));
    options.flashVersion = parser.value(QStringLiteral("flash-version"));
    options.xp = parser.isSet(QStringLiteral("xp"));
    options.signingKeyFile = parser.value(QStringLiteral("signing-key"));
    // Read even without --signing-key, so a malformed --sequence or --expires-in stops an unsigned
    // publication too.
    if (!readStatementTerms(parser, &options.sequence, &options.expires))
        return exitUsage;

    // When the option is absent, value() returns the default "auto" that main() declares, so an
    // empty text here was given by the user and is refused.
    const QString compression = parser.value(QStringLiteral("compress"));
    if (compression == QLatin1String("auto"))
        options.compression = PublishOptions::Compression::Auto;
    else if (compression == QLatin1String("all"))
        options.compression = PublishOptions::Compression::All;
    else if (compression == QLatin1String("none"))
        options.compression = PublishOptions::Compression::None;
    else
        return complain(QStringLiteral("--compress takes auto, all or none, not \"%1\"").arg(compression), exitUsage);

    // Without the option, partSize keeps the value that PublishOptions starts with.
    if (parser.isSet(QStringLiteral("part-size"))) {
        options.partSize = parseSize(parser.value(QStringLiteral("part-size")));
        if (options.partSize <= 0)
            return complain(QStringLiteral("--part-size takes a positive size such as 1048576, 512K or 10M"), exitUsage);
    }
    // Compares only whether the two are empty, so both or neither pass. An option given with an
    // empty value counts as absent. A call with neither a build nor a plug-in also gets past these
    // two checks and on to the Publisher.
    if (options.buildDir.isEmpty() != options.buildVersion.isEmpty())
        return complain(QStringLiteral("--build and --build-version go together"), exitUsage);
    if (options.flashFile.isEmpty() != options.flashVersion.isEmpty())
        return complain(QStringLiteral("--flash and --flash-version go together"), exitUsage);

    Publisher publisher(options);
    const bool published = publisher.publish();
    // Printed before the outcome is looked at, so the warnings appear after a failure as well.
    warn(publisher.warnings());
    if (!published) {
        // Refused names take precedence: if there are any, each gets a line of its own and the
        // exit code is 2. Only without them is errorString() shown, with exit code 1.
        const QStringList refused = publisher.refusedNames();
        if (refused.isEmpty())
            return complain(publisher.errorString());
        for (const QString &line : refused)
            complain(line);
        return exitRefusedNames;
    }
    QTextStream(stdout) << "Published " << publisher.publishedFileCount() << " files to " << options.outputDir
                        << (options.signingKeyFile.isEmpty() ? "" : ", meta information signed") << '\n';
    return 0;
}

// Runs a TreeChecker over the tree and reports all its problems, one per line. The exit code is 2
// as soon as refused names are among them, even beside other problems, and 1 otherwise.
int check(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (arguments.size() != 2)
        return complain(QStringLiteral("check takes one tree folder; see --help"), exitUsage);
    TreeChecker checker(arguments.at(1));
    const bool signedTree = parser.isSet(QStringLiteral("public-key"));
    if (signedTree) {
        const QString text = parser.value(QStringLiteral("public-key"));
        const QList<QByteArray> keys = parseMetaInfoPublicKeys(text);
        // One key of the wrong length refuses the whole list instead of being dropped from it.
        // all_of is true for an empty list, which is why isEmpty() is tested separately below.
        const bool wellFormed = std::all_of(keys.cbegin(), keys.cend(),
                                            [](const QByteArray &key) { return key.size() == metaInfoPublicKeySize; });
        if (keys.isEmpty() || !wellFormed)
            return complain(QStringLiteral("--public-key takes the base64 of Ed25519 public keys, comma-separated, "
                                           "as vanto-publish public-key prints them, not \"%1\"").arg(text),
                            exitUsage);
        // The keys have to be in place before check() runs.
        checker.setPublicKeys(keys);
    }
    const bool sound = checker.check();
    warn(checker.warnings());
    if (!sound) {
        for (const QString &problem : checker.problems())
            complain(problem);
        return checker.hasRefusedNames() ? exitRefusedNames : exitFailure;
    }
    QTextStream(stdout) << "Checked " << checker.checkedFileCount() << " files: all served names present, all digests right"
                        << (signedTree ? ", all statements valid" : "") << '\n';
    return 0;
}

// Checks the usage, then loads the key, then the guard, and only then touches the tree, so a bad
// option or an unreadable key ends the command before the resigner is made.
int resign(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (arguments.size() != 2)
        return complain(QStringLiteral("resign takes one tree folder; see --help"), exitUsage);
    // The parser does not know which command needs which option, so each command checks its own.
    if (!parser.isSet(QStringLiteral("signing-key")))
        return complain(QStringLiteral("resign needs --signing-key"), exitUsage);
    qint64 sequence = 0;
    QDateTime expires;
    if (!readStatementTerms(parser, &sequence, &expires))
        return exitUsage;
    const QString keyFile = parser.value(QStringLiteral("signing-key"));
    MetaInfoSigner signer;
    if (!signer.load(keyFile))
        return complain(signer.errorString());
    // Loaded from the same key file as the signer, and after it, since load() takes the loaded
    // signer.
    SigningKeyGuard keyGuard;
    if (!keyGuard.load(keyFile, signer))
        return complain(keyGuard.errorString());
    // The resigner is given pointers to the signer and the guard. Both are declared before it and
    // so outlive it; keep that order. The one sequence and expiry read above serve the whole tree.
    TreeResigner resigner(arguments.at(1), &signer, &keyGuard, sequence, expires);
    if (!resigner.resign()) {
        for (const QString &line : resigner.errors())
            complain(line);
        return exitFailure;
    }
    QTextStream(stdout) << "Re-signed " << resigner.resignedCount() << " statements in " << arguments.at(1)
                        << ": sequence " << sequence << ", expiring at " << metaInfoStatementTime(expires) << '\n';
    return 0;
}

// Takes no parser, as it reads no options. The key alone goes to stdout, so that a script can
// capture it as it stands.
int printPublicKey(const QStringList &arguments)
{
    if (arguments.size() != 2)
        return complain(QStringLiteral("public-key takes one PEM file; see --help"), exitUsage);
    MetaInfoSigner signer;
    if (!signer.load(arguments.at(1)))
        return complain(signer.errorString());
    QTextStream(stdout) << signer.publicKeyBase64() << '\n';
    return 0;
}

} // namespace

// Declares one set of options for all commands, lets the parser work through the command line, and
// hands over to the function of the command that the first positional argument names. That
// function's return value becomes the exit code.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // complain() and warn() put this name in front of each line.
    QCoreApplication::setApplicationName(QStringLiteral("vanto-publish"));

    // As the commands share this parser, an option of another command is accepted and has no
    // effect: check reads --public-key alone, so --flash given with it is ignored.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes and checks the tree that the update hosts serve.\n\n"
        "  publish [options] <output>  writes Flash/flash.meta.info and Flash/<version>.dll,\n"
        "                              Vanto/latest.meta.info and Vanto/<version>/...\n"
        "                              (with --xp: Flash/XP/... and Vanto/XP/...),\n"
        "                              with --signing-key also each meta.info.sig statement\n"
        "  resign --signing-key <key> [--expires-in <days>] <tree>\n"
        "                              gives every statement of a tree a new sequence and\n"
        "                              expiry, changing no other file; run it regularly;\n"
        "                              refuses a body that its statement does not vouch for\n"
        "  check [--public-key <keys>] <tree>\n"
        "                              verifies every served name and digest in a tree,\n"
        "                              and with --public-key every statement; warns of\n"
        "                              statements that expire within 7 days\n"
        "  public-key <PEM file>       prints the public key of an Ed25519 private key, the\n"
        "                              value for VANTO_UPDATE_PUBLIC_KEYS"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("publish, resign, check or public-key"));
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("the output folder, the tree to re-sign or check, or the private key"));
    // An entry with a third text takes a value; --xp and --force have none and are plain switches.
    // Only --compress has its default here. The 30 and 90 days in the help of --expires-in are
    // written out by hand, so they must be changed together with defaultStatementLifetime and
    // maxStatementLifetime.
    parser.addOptions({
        {QStringLiteral("build"), QStringLiteral("Browser build folder to publish."), QStringLiteral("folder")},
        {QStringLiteral("build-version"), QStringLiteral("Version of the browser build, such as 2.2.7.201."), QStringLiteral("version")},
        {QStringLiteral("flash"), QStringLiteral("Flash plug-in file to publish."), QStringLiteral("file")},
        {QStringLiteral("flash-version"), QStringLiteral("Version of the Flash plug-in; names its file."), QStringLiteral("version")},
        {QStringLiteral("compress"), QStringLiteral("Which files to serve compressed: auto (those that shrink), all or none."),
         QStringLiteral("mode"), QStringLiteral("auto")},
        {QStringLiteral("part-size"), QStringLiteral("Split served streams larger than this into parts (bytes, or with K, M, G)."),
         QStringLiteral("size")},
        {QStringLiteral("xp"), QStringLiteral("Publish the tree for Windows XP and Server 2003 (/XP paths).")},
        {QStringLiteral("signing-key"),
         QStringLiteral("Sign the meta information with this Ed25519 private key (made with openssl genpkey -algorithm ed25519)."),
         QStringLiteral("PEM file")},
        {QStringLiteral("sequence"),
         QStringLiteral("Sequence number of the statements; default: the current UTC time in seconds. "
                        "More than a year ahead of it only with --force."),
         QStringLiteral("number")},
        {QStringLiteral("force"), QStringLiteral("Take a --sequence more than a year ahead of the current time.")},
        {QStringLiteral("expires-in"), QStringLiteral("Days until the statements expire (default 30, at most 90)."),
         QStringLiteral("days")},
        {QStringLiteral("public-key"),
         QStringLiteral("Check the meta-information statements against these public keys (base64, comma-separated)."),
         QStringLiteral("keys")},
    });
    // process() ends the program itself after --help and on an unknown option or a missing value,
    // so the code below sees only options that are declared above.
    parser.process(application);

    // The command itself is the first entry, which is why the commands expect a size of 2 and find
    // their path at index 1.
    const QStringList arguments = parser.positionalArguments();
    // value() gives an empty string when there are no arguments, where at() would be out of range.
    // The empty command matches none below and ends in the complaint with the usage exit code.
    const QString command = arguments.value(0);
    if (command == QLatin1String("publish"))
        return publish(parser, arguments);
    if (command == QLatin1String("resign"))
        return resign(parser, arguments);
    if (command == QLatin1String("check"))
        return check(parser, arguments);
    if (command == QLatin1String("public-key"))
        return printPublicKey(arguments);
    return complain(QStringLiteral("unknown command \"%1\": use publish, resign, check or public-key; see --help").arg(command),
                    exitUsage);
}

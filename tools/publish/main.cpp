// vanto-publish: makes the tree that the update hosts serve from a browser build and a Flash
// plug-in, and checks such a tree.
#include "metainfosigner.h"
#include "publisher.h"
#include "treechecker.h"

#include "download/kametainfosignature.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

const int exitFailure = 1;
const int exitUsage = 2;
// A build or tree that the launcher could not fetch as it is named.
const int exitRefusedNames = 2;

int complain(const QString &text, int exitCode = exitFailure)
{
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << text << '\n';
    return exitCode;
}

// "1048576", "512K", "10M", "1G" (binary multiples); -1 when malformed.
qint64 parseSize(const QString &text)
{
    static const QRegularExpression size(QStringLiteral("^([0-9]+)([KMG]?)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    const QString unit = match.captured(2).toUpper();
    const int shift = unit.isEmpty() ? 0 : unit == QLatin1String("K") ? 10 : unit == QLatin1String("M") ? 20 : 30;
    if (!ok || number > (Q_INT64_C(1) << (62 - shift)))
        return -1;
    return number << shift;
}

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

    const QString compression = parser.value(QStringLiteral("compress"));
    if (compression == QLatin1String("auto"))
        options.compression = PublishOptions::Compression::Auto;
    else if (compression == QLatin1String("all"))
        options.compression = PublishOptions::Compression::All;
    else if (compression == QLatin1String("none"))
        options.compression = PublishOptions::Compression::None;
    else
        return complain(QStringLiteral("--compress takes auto, all or none, not \"%1\"").arg(compression), exitUsage);

    if (parser.isSet(QStringLiteral("part-size"))) {
        options.partSize = parseSize(parser.value(QStringLiteral("part-size")));
        if (options.partSize <= 0)
            return complain(QStringLiteral("--part-size takes a positive size such as 1048576, 512K or 10M"), exitUsage);
    }
    if (options.buildDir.isEmpty() != options.buildVersion.isEmpty())
        return complain(QStringLiteral("--build and --build-version go together"), exitUsage);
    if (options.flashFile.isEmpty() != options.flashVersion.isEmpty())
        return complain(QStringLiteral("--flash and --flash-version go together"), exitUsage);

    Publisher publisher(options);
    if (!publisher.publish()) {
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

int check(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (arguments.size() != 2)
        return complain(QStringLiteral("check takes one tree folder; see --help"), exitUsage);
    TreeChecker checker(arguments.at(1));
    const bool signedTree = parser.isSet(QStringLiteral("public-key"));
    if (signedTree) {
        const QString text = parser.value(QStringLiteral("public-key"));
        const QList<QByteArray> keys = parseMetaInfoPublicKeys(text);
        const bool wellFormed = std::all_of(keys.cbegin(), keys.cend(),
                                            [](const QByteArray &key) { return key.size() == metaInfoPublicKeySize; });
        if (keys.isEmpty() || !wellFormed)
            return complain(QStringLiteral("--public-key takes the base64 of Ed25519 public keys, comma-separated, "
                                           "as vanto-publish public-key prints them, not \"%1\"").arg(text),
                            exitUsage);
        checker.setPublicKeys(keys);
    }
    if (!checker.check()) {
        for (const QString &problem : checker.problems())
            complain(problem);
        return checker.hasRefusedNames() ? exitRefusedNames : exitFailure;
    }
    QTextStream(stdout) << "Checked " << checker.checkedFileCount() << " files: all served names present, all digests right"
                        << (signedTree ? ", all meta information signed" : "") << '\n';
    return 0;
}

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

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vanto-publish"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes and checks the tree that the update hosts serve.\n\n"
        "  publish [options] <output>  writes Flash/flash.meta.info and Flash/<version>.dll,\n"
        "                              Vanto/latest.meta.info and Vanto/<version>/...\n"
        "                              (with --xp: Flash/XP/... and Vanto/XP/...),\n"
        "                              with --signing-key also each meta.info.sig\n"
        "  check [--public-key <keys>] <tree>\n"
        "                              verifies every served name and digest in a tree,\n"
        "                              and with --public-key every meta-information signature\n"
        "  public-key <PEM file>       prints the public key of an Ed25519 private key, the\n"
        "                              value for VANTO_UPDATE_PUBLIC_KEYS"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("publish, check or public-key"));
    parser.addPositionalArgument(QStringLiteral("path"),
                                 QStringLiteral("the output folder, the tree to check or the private key"));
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
        {QStringLiteral("public-key"),
         QStringLiteral("Check the meta-information signatures against these public keys (base64, comma-separated)."),
         QStringLiteral("keys")},
    });
    parser.process(application);

    const QStringList arguments = parser.positionalArguments();
    const QString command = arguments.value(0);
    if (command == QLatin1String("publish"))
        return publish(parser, arguments);
    if (command == QLatin1String("check"))
        return check(parser, arguments);
    if (command == QLatin1String("public-key"))
        return printPublicKey(arguments);
    return complain(QStringLiteral("unknown command \"%1\": use publish, check or public-key; see --help").arg(command),
                    exitUsage);
}

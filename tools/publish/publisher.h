#pragma once

#include "metainfosigner.h"
#include "signingkeyguard.h"
#include "updatetree.h"

#include <QDateTime>
#include <QList>
#include <QString>

class QFile;

struct PublishOptions
{
    enum class Compression {
        Auto, // compress a file when its compressed stream is smaller
        All,
        None,
    };

    QString buildDir;     // browser build folder, published as Vanto/<version>/...; may be empty
    QString buildVersion;
    QString flashFile;    // Flash plug-in, published as Flash/<version>.dll; may be empty
    QString flashVersion;
    QString outputDir;    // root of the tree; may exist, but none of the names to write may
    Compression compression = Compression::Auto;
    qint64 partSize = 0;  // streams larger than this are split into parts; 0: never
    QString signingKeyFile; // PEM file of an Ed25519 private key: each meta information gets a ".sig"
    qint64 sequence = 0;    // what the statements say
    QDateTime expires;
    bool xp = false;      // write the "/XP" tree
};

// Writes the files and meta information that the update hosts serve for one browser build and
// one Flash plug-in. Files are read in chunks, digests computed on the way; the meta
// information is written last, so a host never lists a file that is not there yet. The same
// inputs always give the same bytes.
class Publisher
{
public:
    explicit Publisher(const PublishOptions &options);

    bool publish();
    QString errorString() const { return m_errorString; }
    // Set when publish() refused the build because the launcher could not fetch some of its
    // files or the signing key would be published: one line per cause. Nothing has been
    // written then.
    QStringList refusedNames() const { return m_refusedNames; }
    // What deserves the publisher's attention without stopping the publication.
    QStringList warnings() const { return m_warnings; }
    int publishedFileCount() const { return m_publishedFileCount; }

private:
    bool checkInputs();
    bool listBuildFiles();
    bool checkBuildNames();
    bool checkKeyIsNotPublished();
    bool checkOutputIsFree();
    bool publishFile(const QString &sourcePath, const QString &serverPath, UpdateTree::Entry *entry);
    bool writeStream(QFile &source, bool compress, UpdateTree::Entry *entry, bool *shrank);
    bool writeMetaInfo(const QString &serverPath, const QByteArray &json);
    bool writeTreeFile(const QString &serverPath, const QByteArray &data);
    QString outputPath(const QString &serverPath) const;
    bool fail(const QString &text);

    PublishOptions m_options;
    QString m_suffix;
    QString m_buildVersion;      // as the launcher formats it: the folder name
    QStringList m_buildFiles;    // "/" followed by the path inside the build folder, sorted
    MetaInfoSigner m_signer;
    SigningKeyGuard m_keyGuard;
    QString m_errorString;
    QStringList m_refusedNames;
    QStringList m_warnings;
    int m_publishedFileCount = 0;
};

/*
 * Renews the statements of a tree in three phases: compare the key with the files in the tree,
 * make all new statements in memory, then write them. m_errors is both the report and the gate
 * between the phases: the first two gather as many causes as they find, and the next phase starts
 * only when there are none. It is never cleared, so an object that refused once refuses again. The
 * signer and the key guard are borrowed and must outlive the object, and the guard must have been
 * loaded.
 */
#include "treeresigner.h"

#include "metainfosigner.h"
#include "signingkeyguard.h"
#include "updatetree.h"

#include "download/kametainfostatement.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

TreeResigner::TreeResigner(const QString &root, MetaInfoSigner *signer, const SigningKeyGuard *keyGuard, qint64 sequence,
                           const QDateTime &expires)
    : m_root(QDir(root).absolutePath()), m_signer(signer), m_keyGuard(keyGuard), m_sequence(sequence), m_expires(expires)
{
}

// Returns false so that a caller can record a cause and leave in one statement; callers that want
// further causes ignore the result.
bool TreeResigner::fail(const QString &text)
{
    m_errors << text;
    return false;
}

bool TreeResigner::resign()
{
    if (!checkKeyIsNotInTree())
        return false;
    // Statement path -> its new content.
    QMap<QString, QByteArray> statements;
    for (const bool xp : {false, true}) {
        const QString suffix = UpdateTree::platformSuffix(xp);
        for (const QString &metaPath : {UpdateTree::flashMetaInfoPath(suffix), UpdateTree::applicationMetaInfoPath(suffix)}) {
            // A platform or format that the tree lacks is passed over; only a tree with none at
            // all is refused below.
            if (!QFileInfo::exists(m_root + metaPath))
                continue;
            QByteArray statement;
            // A failure is already in m_errors, so the loop goes on to find the faults of the
            // other documents too.
            if (makeStatement(metaPath, &statement))
                statements.insert(metaInfoStatementPath(metaPath), statement);
        }
    }
    // One failed document holds back the statements of all the others.
    if (!m_errors.isEmpty())
        return false;
    if (statements.isEmpty())
        return fail(QStringLiteral("no meta information in %1 (%2 or %3, plain or XP)")
                        .arg(m_root, UpdateTree::flashMetaInfoPath(QString()), UpdateTree::applicationMetaInfoPath(QString())));
    for (auto it = statements.cbegin(); it != statements.cend(); ++it) {
        // QSaveFile writes to a temporary file and replaces the old statement only in commit(), so
        // a failed write leaves that one intact. Statements replaced in earlier rounds stay new,
        // and m_resignedCount tells how many there are.
        QSaveFile file(m_root + it.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size() || !file.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
        ++m_resignedCount;
    }
    return true;
}

// The tree is what the hosts serve: every file in it, links followed, is compared with the key.
bool TreeResigner::checkKeyIsNotInTree()
{
    // m_root is absolute but may still lead through links, while the guard compares canonical
    // paths, hence the conversion. The search below runs even after this failure, to list the
    // files concerned.
    if (m_keyGuard->liesInside(QFileInfo(m_root).canonicalFilePath()))
        fail(QStringLiteral("%1: the signing key lies inside the tree %2; keep it elsewhere")
                 .arg(m_keyGuard->keyFile(), m_root));
    // The System and Hidden filters add files that a plain listing leaves out, such as dot files
    // on Unix, and FollowSymlinks enters linked folders.
    QDirIterator it(m_root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString exposure = m_keyGuard->exposure(file);
        if (!exposure.isEmpty())
            fail(QStringLiteral("%1: %2").arg(file, exposure));
    }
    return m_errors.isEmpty();
}

// The new statement for the body at metaPath, made only when the statement in place is this
// key's, for this very body and path, and unexpired: a host that changed the body, or brought
// back an expired publication, gets no signature for it.
bool TreeResigner::makeStatement(const QString &metaPath, QByteArray *statement)
{
    QFile body(m_root + metaPath);
    if (!body.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(body.fileName(), body.errorString()));
    // The same bytes in memory are checked against the old statement and signed anew, so a change
    // to the file in between does not get into the signature.
    const QByteArray content = body.readAll();
    const QString statementPath = m_root + metaInfoStatementPath(metaPath);
    QFile current(statementPath);
    if (!current.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: no statement to renew at %2 (%3); publish the build anew instead")
                        .arg(body.fileName(), statementPath, current.errorString()));
    KaMetaInfoStatement old;
    QString failure;
    // The list holds this signer's key alone, so a statement that another key made fails here even
    // if launchers accept that key.
    if (!checkMetaInfoStatement(current.read(maxMetaInfoStatementSize + 1), content, metaPath,
                                {QByteArray::fromBase64(m_signer->publicKeyBase64())}, QDateTime::currentDateTimeUtc(),
                                &old, &failure)) {
        return fail(QStringLiteral("%1: not re-signed, as its statement in place fails with this signing key (%2): "
                                   "the tree may have changed since it was published; publish the build anew instead")
                        .arg(body.fileName(), failure));
    }
    // A launcher that accepted the statement in place refuses any lower sequence.
    if (old.sequence > m_sequence) {
        // An equal sequence passes: with 41 in place, 41 and 42 go on, while 40 ends here.
        return fail(QStringLiteral("%1 has sequence %2, higher than %3: launchers that accepted it would refuse "
                                   "the new statement")
                        .arg(statementPath)
                        .arg(old.sequence)
                        .arg(m_sequence));
    }
    *statement = m_signer->statementFile(metaPath, m_sequence, m_expires, content);
    // An empty result is how the signer reports failure; its errorString() then has the cause.
    if (statement->isEmpty())
        return fail(QStringLiteral("%1: %2").arg(metaPath, m_signer->errorString()));
    return true;
}

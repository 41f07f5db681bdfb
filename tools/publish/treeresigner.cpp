#include "treeresigner.h"

#include "metainfosigner.h"
#include "updatetree.h"

#include "download/kametainfostatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

TreeResigner::TreeResigner(const QString &root, MetaInfoSigner *signer, qint64 sequence, const QDateTime &expires)
    : m_root(QDir(root).absolutePath()), m_signer(signer), m_sequence(sequence), m_expires(expires)
{
}

bool TreeResigner::fail(const QString &text)
{
    m_errorString = text;
    return false;
}

bool TreeResigner::resign()
{
    // Statement path -> its new content.
    QMap<QString, QByteArray> statements;
    for (const bool xp : {false, true}) {
        const QString suffix = UpdateTree::platformSuffix(xp);
        for (const QString &metaPath : {UpdateTree::flashMetaInfoPath(suffix), UpdateTree::applicationMetaInfoPath(suffix)}) {
            QFile body(m_root + metaPath);
            if (!body.exists())
                continue;
            if (!body.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1: %2").arg(body.fileName(), body.errorString()));
            const QString statementPath = metaInfoStatementPath(metaPath);
            // A launcher that accepted the statement in place refuses any lower sequence.
            QFile current(m_root + statementPath);
            KaMetaInfoStatement old;
            QString malformed;
            if (current.open(QIODevice::ReadOnly)
                && parseMetaInfoStatement(current.read(maxMetaInfoStatementSize + 1), &old, &malformed)
                && old.sequence > m_sequence) {
                return fail(QStringLiteral("%1 has sequence %2, higher than %3: launchers that accepted it would refuse "
                                           "the new statement")
                                .arg(current.fileName())
                                .arg(old.sequence)
                                .arg(m_sequence));
            }
            const QByteArray statement = m_signer->statementFile(metaPath, m_sequence, m_expires, body.readAll());
            if (statement.isEmpty())
                return fail(QStringLiteral("%1: %2").arg(metaPath, m_signer->errorString()));
            statements.insert(statementPath, statement);
        }
    }
    if (statements.isEmpty())
        return fail(QStringLiteral("no meta information in %1 (%2 or %3, plain or XP)")
                        .arg(m_root, UpdateTree::flashMetaInfoPath(QString()), UpdateTree::applicationMetaInfoPath(QString())));
    for (auto it = statements.cbegin(); it != statements.cend(); ++it) {
        QSaveFile file(m_root + it.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size() || !file.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
        ++m_resignedCount;
    }
    return true;
}

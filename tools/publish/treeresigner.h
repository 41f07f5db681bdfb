#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class MetaInfoSigner;
class SigningKeyGuard;

// Gives every meta information of an update-host tree (plain and "/XP") a new statement with
// a new sequence and expiry and changes no other file: what a publisher runs regularly so that
// launchers keep accepting a tree that has not changed. Only what the key itself vouched for
// is re-signed: a body whose statement in place is not this key's unexpired statement for
// exactly that body and path is refused, so a changed tree never gains a signature. Nor is a
// tree re-signed that holds the key. Every statement is made before the first is written, so a
// refusal leaves the tree as it was.
class TreeResigner
{
public:
    TreeResigner(const QString &root, MetaInfoSigner *signer, const SigningKeyGuard *keyGuard, qint64 sequence,
                 const QDateTime &expires);

    bool resign();
    // One line per cause when resign() refused.
    QStringList errors() const { return m_errors; }
    int resignedCount() const { return m_resignedCount; }

private:
    bool checkKeyIsNotInTree();
    bool makeStatement(const QString &metaPath, QByteArray *statement);
    bool fail(const QString &text);

    QString m_root;
    MetaInfoSigner *m_signer;
    const SigningKeyGuard *m_keyGuard;
    qint64 m_sequence;
    QDateTime m_expires;
    QStringList m_errors;
    int m_resignedCount = 0;
};

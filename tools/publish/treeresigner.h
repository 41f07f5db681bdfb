#pragma once

#include <QDateTime>
#include <QString>

class MetaInfoSigner;

// Gives every meta information of an update-host tree (plain and "/XP") a new statement with
// a new sequence and expiry and changes no other file: what a publisher runs regularly so that
// launchers keep accepting a tree that has not changed. Every statement is made before the
// first is written, so a refusal leaves the tree as it was.
class TreeResigner
{
public:
    TreeResigner(const QString &root, MetaInfoSigner *signer, qint64 sequence, const QDateTime &expires);

    bool resign();
    QString errorString() const { return m_errorString; }
    int resignedCount() const { return m_resignedCount; }

private:
    bool fail(const QString &text);

    QString m_root;
    MetaInfoSigner *m_signer;
    qint64 m_sequence;
    QDateTime m_expires;
    QString m_errorString;
    int m_resignedCount = 0;
};

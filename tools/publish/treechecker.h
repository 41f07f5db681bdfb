#pragma once

#include "updatetree.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Checks an update-host tree as the launcher will read it: the meta information of both
// platforms (plain and "/XP") where present, that the launcher's request for every served
// name asks for that name and that no two served names are one on Windows, every served name
// of every file, the digest of every served stream and of every file it yields, and that every
// compressed stream expands properly. Files are read in chunks.
class TreeChecker
{
public:
    explicit TreeChecker(const QString &root);

    // Ed25519 public keys (32 raw bytes each): every meta information must then carry a
    // statement (".sig") that one of them signed, for its own path and not expired, as a
    // launcher built with these keys demands.
    void setPublicKeys(const QList<QByteArray> &keys) { m_publicKeys = keys; }

    // True when there is meta information and nothing is wrong.
    bool check();
    // One line per fault: "<served path>: <what is wrong>".
    QStringList problems() const { return m_problems; }
    // Lines about statements that expire within statementRenewalMargin days.
    QStringList warnings() const { return m_warnings; }
    static constexpr int statementRenewalMargin = 7;
    // Whether a "Path" among the problems has a name that Windows changes: the tree cannot
    // serve a Windows launcher as it is named.
    bool hasRefusedNames() const { return m_refusedNameCount > 0; }
    int checkedFileCount() const { return m_checkedFileCount; }

private:
    bool readMetaInfo(const QString &serverPath, QJsonObject *object);
    void checkStatement(const QString &serverPath, const QByteArray &body);
    void readFlashMetaInfo(const QString &suffix, QList<UpdateTree::Entry> *entries);
    void readApplicationMetaInfo(const QString &suffix, QList<UpdateTree::Entry> *entries);
    bool readEntryFields(const QString &where, const QJsonObject &object, UpdateTree::Entry *entry);
    void checkServedNames(const QList<UpdateTree::Entry> &entries);
    void checkEntry(const UpdateTree::Entry &entry);
    void problem(const QString &where, const QString &text);

    QString m_root;
    QList<QByteArray> m_publicKeys;
    QStringList m_problems;
    QStringList m_warnings;
    int m_metaInfoCount = 0;
    int m_checkedFileCount = 0;
    int m_refusedNameCount = 0;
};

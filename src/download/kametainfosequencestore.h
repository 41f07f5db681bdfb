#pragma once

#include <QString>

// The highest statement sequence that this user's launcher has accepted for each
// meta-information path, kept in the per-user store under Software\<application name> so that
// a host can never take the launcher back to an older publication, not even in a later run.
// A value that cannot be read counts as 0. Used on the thread that created it.
class KaMetaInfoSequenceStore
{
public:
    // The store's key: "HKEY_CURRENT_USER\SOFTWARE\<application name>\MetaInfoSequence".
    static QString key();

    qint64 highest(const QString &metaInfoPath) const;
    // Keeps sequence for metaInfoPath unless a higher one is kept already.
    void raise(const QString &metaInfoPath, qint64 sequence);

private:
    // The path without its leading "/": the store takes "/" as a separator, so the value lies
    // in subkeys named as the path's folders ("Vanto\XP", value "latest.meta.info").
    static QString valueName(const QString &metaInfoPath);
};

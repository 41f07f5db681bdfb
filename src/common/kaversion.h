#pragma once

#include <QList>
#include <QString>

// A four-part browser version such as 2.2.7.201. Plain copyable value; deliberately not a
// meta type, so signals carrying it only work through direct connections in one thread.
class KaVersion
{
public:
    explicit KaVersion(const QString &text = QString());

    void setText(const QString &text);

    quint32 major() const { return m_major; }
    quint32 minor() const { return m_minor; }
    quint32 patch() const { return m_patch; }
    quint32 build() const { return m_build; }
    bool isNull() const { return m_isNull; }

    // major * 10,000,000 + minor * 1,000 + patch; 0 means "no version". The build number
    // takes no part. Computed lazily and cached in the value.
    quint64 value() const;
    QString toString() const;

    bool operator==(const KaVersion &other) const;
    bool operator<(const KaVersion &other) const;
    bool operator>(const KaVersion &other) const;

    // Of equal extremes the first in the list wins; an empty list gives the default version.
    static KaVersion minimum(const QList<KaVersion> &versions);
    static KaVersion maximum(const QList<KaVersion> &versions);
    // As above, and every element equal to the result is removed from the list.
    static KaVersion takeMinimum(QList<KaVersion> &versions);
    static KaVersion takeMaximum(QList<KaVersion> &versions);

private:
    void reset();

    mutable quint64 m_value = 0;
    quint32 m_major = 0;
    quint32 m_minor = 0;
    quint32 m_patch = 0;
    quint32 m_build = 0;
    QString m_text;
    bool m_isNull = true;
};

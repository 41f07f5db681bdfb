#include "kaversion.h"

#include <QStringList>

#include <tuple>

KaVersion::KaVersion(const QString &text)
{
    reset();
    // Empty text leaves the version null; setText() would clear that mark even for empty text.
    if (!text.isEmpty())
        setText(text);
}

void KaVersion::reset()
{
    m_value = 0;
    m_major = m_minor = m_patch = m_build = 0;
    m_text = QStringLiteral("0.0.0.0");
    m_isNull = true;
}

void KaVersion::setText(const QString &text)
{
    m_text = text;
    // Empty parts hold their place: "2..7" gives 2, 0, 7. A piece that is no number reads as 0,
    // and pieces after the fourth are ignored.
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    quint32 *const numbers[] = {&m_major, &m_minor, &m_patch, &m_build};
    // Missing pieces keep the number they had before the call; negative pieces wrap to
    // their unsigned 32-bit form, as the folder names of the product have always done.
    for (int i = 0; i < 4 && i < pieces.size(); ++i)
        *numbers[i] = static_cast<quint32>(pieces.at(i).toInt(nullptr, 10));
    // Drops the cached value, so that value() works it out from the new numbers.
    m_value = 0;
    m_isNull = false;
}

quint64 KaVersion::value() const
{
    if (m_value == 0)
        m_value = quint64(m_major * 10000000u) + quint64(m_minor * 1000u) + quint64(m_patch);
    return m_value;
}

QString KaVersion::toString() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(m_major).arg(m_minor).arg(m_patch).arg(m_build);
}

bool KaVersion::operator==(const KaVersion &other) const
{
    return std::tie(m_major, m_minor, m_patch, m_build)
        == std::tie(other.m_major, other.m_minor, other.m_patch, other.m_build);
}

bool KaVersion::operator<(const KaVersion &other) const
{
    return std::tie(m_major, m_minor, m_patch, m_build)
        < std::tie(other.m_major, other.m_minor, other.m_patch, other.m_build);
}

bool KaVersion::operator>(const KaVersion &other) const
{
    return other < *this;
}

KaVersion KaVersion::minimum(const QList<KaVersion> &versions)
{
    if (versions.isEmpty())
        return KaVersion();
    KaVersion result = versions.first();
    for (const KaVersion &version : versions) {
        if (version < result)
            result = version;
    }
    return result;
}

KaVersion KaVersion::maximum(const QList<KaVersion> &versions)
{
    if (versions.isEmpty())
        return KaVersion();
    KaVersion result = versions.first();
    for (const KaVersion &version : versions) {
        if (version > result)
            result = version;
    }
    return result;
}

KaVersion KaVersion::takeMinimum(QList<KaVersion> &versions)
{
    const KaVersion result = minimum(versions);
    // For an empty list the result is the default version and nothing is removed.
    versions.removeAll(result);
    return result;
}

KaVersion KaVersion::takeMaximum(QList<KaVersion> &versions)
{
    const KaVersion result = maximum(versions);
    versions.removeAll(result);
    return result;
}

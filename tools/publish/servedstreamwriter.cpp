/*
 * Hashes a stream and spreads it over files with temporary names, which get their final names
 * together at the end. write() opens a part when the first byte arrives or when the current part
 * is full and more bytes wait. commit() flushes the last part, counts the parts and only then
 * renames them, since the count decides the names. The first failure stays in m_errorString and
 * makes every later write() fail.
 */
#include "servedstreamwriter.h"

#include "updatetree.h"

ServedStreamWriter::ServedStreamWriter(const QString &servedName, qint64 partSize)
    : m_servedName(servedName), m_partSize(partSize)
{
}

ServedStreamWriter::~ServedStreamWriter()
{
    discard();
}

QString ServedStreamWriter::pendingName(int part) const
{
    return UpdateTree::partName(m_servedName, part) + QStringLiteral(".publishing");
}

QString ServedStreamWriter::finalName(int part) const
{
    // Relies on m_partCount, which commit() sets before its renames: one part gets the bare name,
    // three parts get .part1 to .part3.
    return m_partCount == 1 ? m_servedName : UpdateTree::partName(m_servedName, part);
}

bool ServedStreamWriter::fail(const QString &text)
{
    if (m_errorString.isEmpty())
        m_errorString = text;
    return false;
}

bool ServedStreamWriter::openNextPart()
{
    m_part.close();
    // The new part is not in m_pending yet, so the size plus one is its number, counted from 1.
    m_part.setFileName(pendingName(m_pending.size() + 1));
    m_pending.append(m_part.fileName());
    m_partFill = 0;
    if (!m_part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(QStringLiteral("cannot create %1: %2").arg(m_part.fileName(), m_part.errorString()));
    return true;
}

bool ServedStreamWriter::write(const char *data, qint64 size)
{
    if (!m_errorString.isEmpty())
        return false;
    m_hash.addData(data, static_cast<int>(size));
    m_size += size;
    while (size > 0) {
        if (m_pending.isEmpty() || (m_partSize > 0 && m_partFill == m_partSize)) {
            if (!openNextPart())
                return false;
        }
        // With a part size of 10, 8 bytes in the part and 5 to write, the slice is 2; the next
        // round opens a new part for the other 3.
        const qint64 slice = m_partSize > 0 ? qMin(size, m_partSize - m_partFill) : size;
        if (m_part.write(data, slice) != slice)
            return fail(QStringLiteral("cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
        m_partFill += slice;
        data += slice;
        size -= slice;
    }
    return true;
}

bool ServedStreamWriter::commit()
{
    if (m_pending.isEmpty() && !openNextPart()) // an empty stream is still served, whole
        return false;
    if (!m_errorString.isEmpty())
        return false;
    if (!m_part.flush())
        return fail(QStringLiteral("cannot write %1: %2").arg(m_part.fileName(), m_part.errorString()));
    m_part.close();
    m_partCount = m_pending.size();
    for (int i = 0; i < m_pending.size(); ++i) {
        const QString target = finalName(i + 1);
        if (!QFile::rename(m_pending.at(i), target))
            return fail(QStringLiteral("cannot rename %1 to %2").arg(m_pending.at(i), target));
        // An emptied entry marks a part that already has its final name, so discard() passes over
        // it.
        m_pending[i].clear();
    }
    m_pending.clear();
    if (m_partCount == 1)
        m_partCount = 0;
    m_digest = QString::fromLatin1(m_hash.result().toHex());
    return true;
}

void ServedStreamWriter::discard()
{
    m_part.close();
    for (const QString &name : qAsConst(m_pending)) {
        if (!name.isEmpty())
            QFile::remove(name);
    }
    m_pending.clear();
}

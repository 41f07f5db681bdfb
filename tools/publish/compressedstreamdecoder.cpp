/*
 * Strips the four-byte length header off the incoming bytes, inflates the rest block by block into
 * the caller's sink, and compares the total with the header at the end. The first failure's text
 * is kept, and from then on each call returns false. A verdict on the whole stream comes only from
 * finish(), called after the last addData().
 */
#include "compressedstreamdecoder.h"

#include <QtEndian>

namespace {
const int outputBlockSize = 256 * 1024;
const int headerSize = 4;
}

CompressedStreamDecoder::CompressedStreamDecoder()
    : m_block(outputBlockSize, Qt::Uninitialized)
{
    m_ready = inflateInit(&m_stream) == Z_OK;
}

CompressedStreamDecoder::~CompressedStreamDecoder()
{
    if (m_ready)
        inflateEnd(&m_stream);
}

bool CompressedStreamDecoder::fail(const QString &text)
{
    if (m_errorString.isEmpty())
        m_errorString = text;
    return false;
}

bool CompressedStreamDecoder::addData(const char *data, qint64 size, const Sink &sink)
{
    if (!m_ready)
        return fail(QStringLiteral("cannot set up zlib"));
    if (!m_errorString.isEmpty())
        return false;
    // The header may arrive split: with 3 bytes held and 10 served, 1 goes to the header and 9 to
    // zlib. Once it is full, headerPart is 0.
    const int headerPart = static_cast<int>(qMin<qint64>(headerSize - m_header.size(), size));
    m_header.append(data, headerPart);
    data += headerPart;
    size -= headerPart;

    while (size > 0) {
        if (m_ended)
            return fail(QStringLiteral("data after the end of the compressed stream"));
        // avail_in has only 32 bits, so a larger piece goes in by slices of at most 1 GiB.
        const qint64 slice = qMin<qint64>(size, 1 << 30);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = static_cast<uInt>(slice);
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(m_block.data());
            m_stream.avail_out = outputBlockSize;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const int produced = outputBlockSize - static_cast<int>(m_stream.avail_out);
            if (produced > 0)
                sink(m_block.constData(), produced);
            m_outputSize += static_cast<quint64>(produced);
            if (result == Z_STREAM_END) {
                m_ended = true;
                break;
            }
            // Z_BUF_ERROR means only that no progress was possible, as when the last block was
            // filled exactly and nothing is left to write.
            if (result != Z_OK && result != Z_BUF_ERROR)
                return fail(QStringLiteral("damaged compressed stream (zlib: %1)")
                                .arg(QString::fromLatin1(m_stream.msg ? m_stream.msg : "error")));
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
        const qint64 used = slice - static_cast<qint64>(m_stream.avail_in);
        data += used;
        size -= used;
    }
    return true;
}

bool CompressedStreamDecoder::finish()
{
    if (!m_errorString.isEmpty())
        return false;
    if (m_header.size() < headerSize)
        return fail(QStringLiteral("compressed stream shorter than its length header"));
    if (!m_ended)
        return fail(QStringLiteral("compressed stream ends early"));
    const quint32 announced = qFromBigEndian<quint32>(m_header.constData());
    // m_outputSize has 64 bits, so an expansion 4 GiB longer than announced is not mistaken for a
    // match.
    if (announced != m_outputSize)
        return fail(QStringLiteral("compressed stream announces %1 bytes but expands to %2")
                        .arg(announced).arg(m_outputSize));
    return true;
}

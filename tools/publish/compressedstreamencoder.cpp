/*
 * Feeds the input through one deflate stream and appends the result to the caller's buffer, with
 * the length header put in front by whichever call reaches deflateInto() first. That length is
 * written before any data, so the constructor must be given the exact total that the addData()
 * calls will supply. finish() comes once, after the last of them.
 */
#include "compressedstreamencoder.h"

#include <QtEndian>

namespace {
const int outputBlockSize = 64 * 1024;
const qint64 maxInputPerCall = 1 << 30; // avail_in is an unsigned int
}

CompressedStreamEncoder::CompressedStreamEncoder(quint32 inputSize)
    : m_inputSize(inputSize)
{
    // The level of qCompress's default.
    m_ready = deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) == Z_OK;
}

CompressedStreamEncoder::~CompressedStreamEncoder()
{
    if (m_ready)
        deflateEnd(&m_stream);
}

bool CompressedStreamEncoder::addData(const char *data, qint64 size, QByteArray *out)
{
    while (size > 0) {
        const qint64 slice = qMin(size, maxInputPerCall);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = static_cast<uInt>(slice);
        if (!deflateInto(Z_NO_FLUSH, out))
            return false;
        data += slice;
        size -= slice;
    }
    return true;
}

bool CompressedStreamEncoder::finish(QByteArray *out)
{
    m_stream.next_in = nullptr;
    m_stream.avail_in = 0;
    return deflateInto(Z_FINISH, out);
}

bool CompressedStreamEncoder::deflateInto(int flush, QByteArray *out)
{
    if (!m_ready)
        return false;
    // Empty input gets here from finish(), so it too has a header, four zero bytes, before its
    // empty zlib stream.
    if (!m_headerWritten) {
        uchar header[4];
        qToBigEndian(m_inputSize, header);
        out->append(reinterpret_cast<const char *>(header), sizeof header);
        m_headerWritten = true;
    }
    int result = Z_OK;
    do {
        const int start = out->size();
        out->resize(start + outputBlockSize);
        m_stream.next_out = reinterpret_cast<Bytef *>(out->data() + start);
        m_stream.avail_out = outputBlockSize;
        result = deflate(&m_stream, flush);
        // Drops the unused tail: with 100 bytes there before and 65000 of the 65536 new ones left
        // free, 636 remain.
        out->resize(start + outputBlockSize - static_cast<int>(m_stream.avail_out));
        if (result == Z_STREAM_ERROR)
            return false;
    } while (m_stream.avail_out == 0);
    return flush != Z_FINISH || result == Z_STREAM_END;
}

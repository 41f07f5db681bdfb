#pragma once

#include <QByteArray>

#include <zlib.h>

// Compresses a stream piece by piece into the layout of qCompress: the input's length as four
// big-endian bytes, then one zlib stream. The whole input never needs to be in memory.
class CompressedStreamEncoder
{
public:
    // The largest input the four-byte length can announce.
    static constexpr quint64 maxInputSize = 0xFFFFFFFFu;

    explicit CompressedStreamEncoder(quint32 inputSize);
    ~CompressedStreamEncoder();

    // Append the compressed form of the next input bytes, then of the end, to *out.
    bool addData(const char *data, qint64 size, QByteArray *out);
    bool finish(QByteArray *out);

private:
    Q_DISABLE_COPY(CompressedStreamEncoder)

    bool deflateInto(int flush, QByteArray *out);

    z_stream m_stream{};
    quint32 m_inputSize;
    bool m_ready = false;
    bool m_headerWritten = false;
};

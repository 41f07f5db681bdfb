#include "kaupdateformat.h"

#include "common/filewriting.h"

#include <QIODevice>
#include <QString>
#include <QtEndian>

#include <limits>

#include <zlib.h>

namespace {

const qint64 chunkSize = 64 * 1024;
const int lengthPrefixSize = 4;
// qUncompress refuses a length prefix from this size on: the expanded data, with the array
// header, would not fit in a QByteArray.
const quint32 unexpandableSize = quint32(std::numeric_limits<int>::max() - sizeof(QArrayData));

} // namespace

QString updateDigest(QIODevice *device)
{
    QCryptographicHash hash(updateDigestAlgorithm);
    QByteArray chunk(int(chunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = device->read(chunk.data(), chunkSize);
        if (read < 0)
            return QString();
        if (read == 0)
            break;
        hash.addData(chunk.constData(), int(read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

CompressedStreamExpander::CompressedStreamExpander(QIODevice *target)
    : m_target(target)
    , m_stream(new z_stream_s{})
{
}

CompressedStreamExpander::~CompressedStreamExpander()
{
    if (m_inflating)
        inflateEnd(m_stream.get());
}

bool CompressedStreamExpander::addData(const char *data, qint64 size)
{
    if (m_failed)
        return false;
    if (m_ended)
        return true;

    if (m_prefix.size() < lengthPrefixSize) {
        const qint64 taken = qMin(size, qint64(lengthPrefixSize - m_prefix.size()));
        m_prefix.append(data, int(taken));
        data += taken;
        size -= taken;
        if (m_prefix.size() < lengthPrefixSize)
            return true;
        m_announced = qFromBigEndian<quint32>(m_prefix.constData());
        if (m_announced >= unexpandableSize)
            return fail();
    }
    if (size == 0)
        return true;

    if (!m_inflating) {
        if (inflateInit(m_stream.get()) != Z_OK)
            return fail();
        m_inflating = true;
        m_output.resize(int(chunkSize));
    }
    while (size > 0) {
        // zlib counts input in uInt: a larger piece goes in slices.
        const qint64 slice = qMin(size, chunkSize);
        m_stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream->avail_in = uInt(slice);
        data += slice;
        size -= slice;
        do {
            m_stream->next_out = reinterpret_cast<Bytef *>(m_output.data());
            m_stream->avail_out = uInt(chunkSize);
            const int status = inflate(m_stream.get(), Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return fail();
            const qint64 produced = chunkSize - m_stream->avail_out;
            // A stream that expands beyond its prefix could fill the disk: nothing past the
            // announced size is written.
            if (produced > m_announced - m_expanded
                || (produced > 0 && !writeWhole(m_target, m_output.constData(), produced)))
                return fail();
            m_expanded += produced;
            if (status == Z_STREAM_END) {
                m_ended = true;
                return true;
            }
            // No progress without more input; with input left it is a stream zlib cannot go on with.
            if (status == Z_BUF_ERROR) {
                if (m_stream->avail_in > 0)
                    return fail();
                break;
            }
        } while (m_stream->avail_in > 0 || m_stream->avail_out == 0);
    }
    return true;
}

bool CompressedStreamExpander::finish() const
{
    if (m_failed || m_prefix.size() < lengthPrefixSize)
        return false;
    // A prefix alone is the stream of nothing: qCompress writes four zero bytes for it.
    if (!m_inflating)
        return m_announced == 0;
    return m_ended && m_expanded == m_announced;
}

bool CompressedStreamExpander::fail()
{
    m_failed = true;
    return false;
}

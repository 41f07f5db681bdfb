#include "kaupdateformat.h"

#include <QByteArray>
#include <QCryptographicHash>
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
    QCryptographicHash hash(QCryptographicHash::Keccak_512);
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

bool expandCompressedStream(QIODevice *source, QIODevice *target)
{
    const QByteArray prefix = source->read(lengthPrefixSize);
    if (prefix.size() != lengthPrefixSize)
        return false;
    const quint32 announced = qFromBigEndian<quint32>(prefix.constData());
    if (announced >= unexpandableSize)
        return false;
    // A prefix alone is the stream of nothing: qCompress writes four zero bytes for it.
    if (source->atEnd())
        return announced == 0;

    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        return false;

    QByteArray input(int(chunkSize), Qt::Uninitialized);
    QByteArray output(int(chunkSize), Qt::Uninitialized);
    qint64 expanded = 0;
    int status = Z_OK;
    bool ok = true;
    while (ok && status != Z_STREAM_END) {
        const qint64 read = source->read(input.data(), chunkSize);
        if (read <= 0) {
            // Cut short: qUncompress fails as well.
            ok = false;
            break;
        }
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(read);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(chunkSize);
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                ok = false;
                break;
            }
            const qint64 produced = chunkSize - stream.avail_out;
            // A stream that expands beyond its prefix could fill the disk: nothing past the
            // announced size is written.
            if (produced > announced - expanded
                || (produced > 0 && target->write(output.constData(), produced) != produced)) {
                ok = false;
                break;
            }
            expanded += produced;
        } while (status != Z_STREAM_END && stream.avail_out == 0);
    }
    inflateEnd(&stream);
    return ok && expanded == announced;
}

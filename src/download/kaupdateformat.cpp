#include "kaupdateformat.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

#include <zlib.h>

namespace {

const qint64 chunkSize = 64 * 1024;
const int lengthPrefixSize = 4;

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
    // The length prefix only sizes qUncompress's buffer; the zlib stream carries its own end.
    // A stream of four bytes or less expands to nothing, as with qUncompress (qCompress of
    // nothing is four zero bytes).
    source->read(lengthPrefixSize);
    if (source->atEnd())
        return true;

    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        return false;

    QByteArray input(int(chunkSize), Qt::Uninitialized);
    QByteArray output(int(chunkSize), Qt::Uninitialized);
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
            if (produced > 0 && target->write(output.constData(), produced) != produced) {
                ok = false;
                break;
            }
        } while (status != Z_STREAM_END && stream.avail_out == 0);
    }
    inflateEnd(&stream);
    return ok;
}

#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QtGlobal>

#include <memory>

class QIODevice;
class QString;
struct z_stream_s;

// The digest and compressed-stream formats of the update hosts. Both read and write in
// chunks, so memory stays the same whatever the file size.

// Keccak-512: the final SHA-3 competition submission, not FIPS 202 SHA3-512.
constexpr QCryptographicHash::Algorithm updateDigestAlgorithm = QCryptographicHash::Keccak_512;

// The digest of everything left to read in device, as 128 lowercase hexadecimal digits; empty
// when reading fails.
QString updateDigest(QIODevice *device);

// Expands a stream in qCompress layout (4-byte big-endian length, then a zlib stream) into a
// target, piece by piece as the stream's bytes come; the result equals qUncompress of the whole
// stream. The length prefix is binding: a stream that expands to any other size is refused, and
// no more than the prefix announces is ever written. Bytes after the end of the zlib stream are
// ignored.
class CompressedStreamExpander
{
public:
    explicit CompressedStreamExpander(QIODevice *target);
    ~CompressedStreamExpander();

    // Expands the next size bytes of the stream. False, from then on, once the stream is known
    // to be refused: corrupt, its prefix more than qUncompress can hold, expanding beyond the
    // prefix, or a write that failed; target may then hold part of the output.
    bool addData(const char *data, qint64 size);
    // Whether everything added was one whole stream that expanded to what its prefix announced.
    bool finish() const;

private:
    Q_DISABLE_COPY(CompressedStreamExpander)

    bool fail();

    QIODevice *m_target;
    std::unique_ptr<z_stream_s> m_stream;
    QByteArray m_prefix;
    QByteArray m_output;
    quint32 m_announced = 0;
    qint64 m_expanded = 0;
    bool m_inflating = false;
    bool m_ended = false;
    bool m_failed = false;
};

#pragma once

class QIODevice;
class QString;

// The digest and compressed-stream formats of the update hosts. Both read and write in
// chunks, so memory stays the same whatever the file size.

// Keccak-512 (the final SHA-3 competition submission, not FIPS 202 SHA3-512) of everything
// left to read in device, as 128 lowercase hexadecimal digits; empty when reading fails.
QString updateDigest(QIODevice *device);

// Expands a stream in qCompress layout (4-byte big-endian length, then a zlib stream) from
// source into target; the result equals qUncompress of the whole stream. The length prefix is
// binding: a stream that expands to any other size is refused, and no more than the prefix
// announces is ever written. Bytes after the end of the zlib stream are ignored. False when
// the stream is corrupt or cut short, when its prefix is more than qUncompress can hold or
// differs from what it expands to, or when reading or writing fails; target may then hold
// part of the output.
bool expandCompressedStream(QIODevice *source, QIODevice *target);

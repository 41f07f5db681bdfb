#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <zlib.h>

// Expands a stream in the layout of qCompress piece by piece, and checks that it is whole: one
// complete zlib stream, nothing after it, expanding to the length that its four-byte header
// announces.
class CompressedStreamDecoder
{
public:
    CompressedStreamDecoder();
    ~CompressedStreamDecoder();

    // Hands what the next served bytes expand to to sink, in blocks of bounded size (a small
    // stream may expand a thousandfold); false on damaged data.
    using Sink = std::function<void(const char *data, int size)>;
    bool addData(const char *data, qint64 size, const Sink &sink);
    // True when the stream ended properly; otherwise errorString() says what is wrong.
    bool finish();
    QString errorString() const { return m_errorString; }

private:
    Q_DISABLE_COPY(CompressedStreamDecoder)

    bool fail(const QString &text);

    z_stream m_stream{};
    QByteArray m_header;
    QByteArray m_block;
    QString m_errorString;
    quint64 m_outputSize = 0;
    bool m_ready = false;
    bool m_ended = false;
};

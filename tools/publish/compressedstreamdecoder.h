#pragma once

#include <QByteArray>
#include <QString>

#include <zlib.h>

// Expands a stream in the layout of qCompress piece by piece, and checks that it is whole: one
// complete zlib stream, nothing after it, expanding to the length that its four-byte header
// announces.
class CompressedStreamDecoder
{
public:
    CompressedStreamDecoder();
    ~CompressedStreamDecoder();

    // Appends what the next served bytes expand to to *out; false on damaged data.
    bool addData(const char *data, qint64 size, QByteArray *out);
    // True when the stream ended properly; otherwise errorString() says what is wrong.
    bool finish();
    QString errorString() const { return m_errorString; }

private:
    Q_DISABLE_COPY(CompressedStreamDecoder)

    bool fail(const QString &text);

    z_stream m_stream{};
    QByteArray m_header;
    QString m_errorString;
    quint64 m_outputSize = 0;
    bool m_ready = false;
    bool m_ended = false;
};

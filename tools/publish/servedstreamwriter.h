#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

// Writes one served stream under its served name, split into "<name>.part1", "<name>.part2",
// ... of partSize bytes when it grows beyond partSize (0: never split), and computes its digest
// on the way. Nothing appears under a final name before commit(); discard() leaves nothing.
class ServedStreamWriter
{
public:
    ServedStreamWriter(const QString &servedName, qint64 partSize);
    ~ServedStreamWriter();

    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    bool commit();
    void discard();

    qint64 size() const { return m_size; }
    // Keccak-512 of the stream, 128 lowercase hexadecimal digits; valid after commit().
    QString digest() const { return m_digest; }
    // Number of parts, 0 when the stream is served whole; valid after commit().
    int partCount() const { return m_partCount; }
    QString errorString() const { return m_errorString; }

private:
    Q_DISABLE_COPY(ServedStreamWriter)

    QString pendingName(int part) const;
    QString finalName(int part) const;
    bool openNextPart();
    bool fail(const QString &text);

    QString m_servedName;
    qint64 m_partSize;
    QFile m_part;
    QStringList m_pending;
    QCryptographicHash m_hash{QCryptographicHash::Keccak_512};
    QString m_digest;
    QString m_errorString;
    qint64 m_size = 0;
    qint64 m_partFill = 0;
    int m_partCount = 0;
};

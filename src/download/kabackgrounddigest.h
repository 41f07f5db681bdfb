#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

#include <memory>

class QThread;

// Computes a digest in a thread of its own, beside the thread that produces the data, so that
// producing and digesting take no longer together than the slower of the two. Added bytes are
// copied to a short queue: addData() waits while queueLimit bytes are not yet digested, which
// keeps memory flat whichever side is slower. Used from one thread at a time.
class KaBackgroundDigest
{
public:
    explicit KaBackgroundDigest(QCryptographicHash::Algorithm algorithm);
    ~KaBackgroundDigest();

    void addData(const char *data, qint64 size);
    // The digest of everything added since construction or the last reset(); waits for it.
    QByteArray result();
    // Starts again from nothing; waits for what is queued first.
    void reset();

    static constexpr qint64 queueLimit = 64 * 1024;

private:
    Q_DISABLE_COPY(KaBackgroundDigest)

    void digestQueue();
    void waitUntilDigested(QMutexLocker *locker);

    QCryptographicHash m_hash;
    QMutex m_mutex;
    // Signalled whenever the queue changes or the digesting thread is to stop.
    QWaitCondition m_queueChanged;
    // A chunk stays queued until it has been digested.
    QQueue<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_stopping = false;
    // No thread could be started: the caller digests, rather than wait on a queue for ever.
    bool m_threadless = false;
    std::unique_ptr<QThread> m_thread;
};

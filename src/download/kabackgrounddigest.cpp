/*
 * The producing thread and the digesting thread share a queue, the hash and the stop flag under
 * one mutex, and one condition wakes either side. The producer copies chunks in, while the worker
 * hashes the head chunk unlocked and dequeues it afterwards. An empty queue therefore means an
 * idle hash, which reading or resetting the digest waits for.
 */
#include "kabackgrounddigest.h"

#include <QThread>

KaBackgroundDigest::KaBackgroundDigest(QCryptographicHash::Algorithm algorithm)
    : m_hash(algorithm)
    , m_thread(QThread::create([this] { digestQueue(); }))
{
    m_thread->start();
    // The worker leaves its loop only after m_stopping is set, so a thread not running here never
    // started.
    m_threadless = !m_thread->isRunning();
}

KaBackgroundDigest::~KaBackgroundDigest()
{
    {
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        m_queueChanged.wakeAll();
    }
    m_thread->wait();
}

void KaBackgroundDigest::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    QMutexLocker locker(&m_mutex);
    if (m_threadless) {
        m_hash.addData(data, int(size));
        return;
    }
    // The limit is tested before adding, so one chunk may overshoot it: with 65535 bytes queued,
    // 65536 more still enter, making 131071.
    while (m_queuedBytes >= queueLimit)
        m_queueChanged.wait(&m_mutex);
    m_queue.enqueue(QByteArray(data, int(size)));
    m_queuedBytes += size;
    m_queueChanged.wakeAll();
}

QByteArray KaBackgroundDigest::result()
{
    QMutexLocker locker(&m_mutex);
    waitUntilDigested(&locker);
    return m_hash.result();
}

void KaBackgroundDigest::reset()
{
    QMutexLocker locker(&m_mutex);
    waitUntilDigested(&locker);
    m_hash.reset();
}

void KaBackgroundDigest::waitUntilDigested(QMutexLocker *locker)
{
    while (!m_queue.isEmpty())
        m_queueChanged.wait(locker->mutex());
}

void KaBackgroundDigest::digestQueue()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        while (m_queue.isEmpty() && !m_stopping)
            m_queueChanged.wait(&m_mutex);
        if (m_queue.isEmpty())
            return;
        // The head stays queued while it is digested outside the lock: the hash is touched
        // by no other thread until the queue is empty.
        const QByteArray chunk = m_queue.head();
        locker.unlock();
        m_hash.addData(chunk);
        locker.relock();
        m_queue.dequeue();
        m_queuedBytes -= chunk.size();
        m_queueChanged.wakeAll();
    }
}

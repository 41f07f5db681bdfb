#include "singleinstance.h"

#include "common/kopath.h"
#include "common/kostagingfolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// Long enough for any launcher to create its segment; one that holds the lock longer has hung.
const int lockTimeoutMs = 5000;
const int lockPollMs = 10;

// Qt keys a segment by a file in the temporary folder, which every user shares: with one key
// for all, a segment that a killed launcher of one user left there made every other user's
// launcher think that one was running. So the key holds the user's id.
QString userKey(const QString &key)
{
    return QStringLiteral("%1-%2").arg(key).arg(::geteuid());
}

// Where this user's launchers take turns: a folder that no other user can reach, so that
// nobody else can hold the lock or put something in its place. The runtime folder when it is
// this user's own (after su it may be another user's, or missing), else the user's cache
// folder, made private. Empty when neither can be used.
QString turnLockPath(const QString &key)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString problem;
    if (!QFileInfo(folder).isDir() || !ensurePrivateFolder(folder, &problem)) {
        folder = KoPath::instance()->tempDir();
        if (!ensurePrivateFolder(folder, &problem)) {
            QMessageLogger().warning("Launchers cannot take turns at their start: the folder %s is unusable: %s",
                                     qUtf8Printable(folder), qUtf8Printable(problem));
            return QString();
        }
    }
    return QStringLiteral("%1/vanto-%2.lock").arg(folder, userKey(key));
}

// This user's launchers take turns while one holds a TurnLock. An advisory lock on a file, which
// the system lets go with its holder, even a killed one; unlike QLockFile it writes nothing, so
// it costs a start no flush to the disk. Should the lock not come in time, or the file not
// open, the launcher goes on without it.
class TurnLock
{
public:
    explicit TurnLock(const QString &path)
        : m_file(path.isEmpty() ? -1
                                : ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        for (int waited = 0; m_file >= 0 && ::flock(m_file, LOCK_EX | LOCK_NB) != 0 && waited < lockTimeoutMs;
             waited += lockPollMs)
            QThread::msleep(lockPollMs);
    }
    ~TurnLock()
    {
        if (m_file >= 0)
            ::close(m_file);
    }

private:
    Q_DISABLE_COPY(TurnLock)

    int m_file;
};

// A segment outlives a launcher that was killed, and would then be taken for a running
// launcher for ever. Attaching and detaching again removes a segment that no process is
// attached to; one held by a running launcher stays.
void releaseAbandonedSegment(const QString &key)
{
    QSharedMemory probe(key);
    if (probe.attach(QSharedMemory::ReadOnly))
        probe.detach();
}

// Whether the segment now at the key that Qt derives from keyFile (ftok with 'Q') was made by
// this user and still belongs to them. Another user can work out the key from the key file's
// name in the shared temporary folder and make a segment there first; the creator, unlike the
// owner, cannot be handed over.
bool isOwnSegment(const QString &keyFile)
{
    const key_t ipcKey = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    const int id = ipcKey == -1 ? -1 : ::shmget(ipcKey, 0, 0);
    struct shmid_ds status;
    return id != -1 && ::shmctl(id, IPC_STAT, &status) == 0 && status.shm_perm.cuid == ::geteuid()
        && status.shm_perm.uid == ::geteuid();
}

} // namespace

void createSingleInstanceSegment(QSharedMemory *segment, const QString &key, int size)
{
    // The probe would remove a segment that another launcher has made but not yet attached
    // to, and Qt's own lock cannot prevent that: create() resets it. So this user's launchers
    // take turns here.
    const TurnLock turn(turnLockPath(key));

    // A leftover is looked for where creating the segment meets one: the key is taken from the
    // key file's inode, and only in part, so a leftover can sit at the key of a fresh file.
    const QString ownKey = userKey(key);
    segment->setKey(ownKey);
    if (!segment->create(size, QSharedMemory::ReadWrite) && segment->error() == QSharedMemory::AlreadyExists) {
        releaseAbandonedSegment(ownKey);
        segment->create(size, QSharedMemory::ReadWrite);
    }

    // Only a segment of this user stands for a launcher of this user. Another user's segment
    // at the key leaves this launcher without one of its own: it goes on alone, and the
    // segment's state tells why (no access, or, for root, attached to that segment). The owner
    // is checked, rather than the marker made a lock file, because the launcher reads its
    // answer from the segment's state, as on Windows.
    if (segment->error() == QSharedMemory::AlreadyExists && !isOwnSegment(segment->nativeKey()))
        segment->attach(QSharedMemory::ReadOnly);
}

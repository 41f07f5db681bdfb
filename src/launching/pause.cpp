#include "pause.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

void pauseFor(int milliseconds, Pause pause)
{
    if (pause == Pause::Sleeping) {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
        return;
    }
    // Not a nested event loop: QCoreApplication::quit() ends every loop of the thread, and the
    // pause must last its time all the same (the install path asks for the quit a second after
    // success, while the browser start may still be waiting). The timer ends the last wait for
    // events on time.
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (qint64 left = deadline.remainingTime(); left > 0; left = deadline.remainingTime()) {
        wake.start(static_cast<int>(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

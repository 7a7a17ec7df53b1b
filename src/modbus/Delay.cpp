#include "Delay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QTimer>
#include <stdexcept>

namespace modbus {

void Delay(std::uint16_t seconds, std::uint16_t milliseconds)
{
    if (milliseconds >= 1000 || seconds >= 3600)
        throw std::invalid_argument(
            QStringLiteral("Invalid argument to Delay: %1 s %2 ms (seconds must be below "
                           "3600 and milliseconds below 1000)")
                .arg(seconds)
                .arg(milliseconds)
                .toStdString());
    const qint64 span = qint64(seconds) * 1000 + milliseconds;
    if (span == 0)
        return;

    QElapsedTimer elapsed;
    elapsed.start();
    if (!QCoreApplication::instance()) {
        // No event loop to run (a tool without an application object): plain sleep.
        QThread::msleep(static_cast<unsigned long>(span));
        return;
    }

    // A nested event loop ended by a precise timer: events are processed while
    // waiting and the thread sleeps in the event dispatcher instead of polling.
    // A coarse timer may fire up to 5 % early, hence Qt::PreciseTimer; the
    // loop repeats for any remainder so the wait is never shorter than asked.
    for (qint64 left = span; left > 0; left = span - elapsed.elapsed()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        bool fired = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            fired = true;
            loop.quit();
        });
        timer.start(static_cast<int>(left));
        loop.exec();
        // Ended by something else than the timer: the application is quitting
        // (QCoreApplication::exit ends every running loop). Stop waiting.
        if (!fired)
            return;
    }
}

} // namespace modbus

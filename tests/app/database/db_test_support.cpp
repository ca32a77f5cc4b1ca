/*
 * Polls a condition while running Qt's event loop, so that queued signals and timers can make it
 * true before the time runs out.
 */
#include "db_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace orv::test {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

}  // namespace orv::test

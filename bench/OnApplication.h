// For libraries preloaded into a Qt program (LD_PRELOAD): runs a call on the GUI thread once the program's
// application object exists and its window has had a moment to come up. Loaded before main() runs, such a
// library cannot post to an application that does not exist yet, so a thread of its own waits for it.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <thread>

namespace bench {

// Started from a static initialiser; gives up silently if no application object appears within 10 s.
inline bool onApplication(void (*call)())
{
    std::thread([call] {
        using namespace std::chrono_literals;
        for (int i = 0; i < 200 && !qApp; ++i)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1500ms);
        if (qApp)
            QMetaObject::invokeMethod(qApp, call, Qt::QueuedConnection);
    }).detach();
    return true;
}

} // namespace bench

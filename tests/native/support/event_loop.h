#pragma once

// A Qt event loop for tests without windows: one application object per test program, and waits that
// run the loop until a condition holds.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

// The test program's application object, made on first use.
inline QCoreApplication& test_application()
{
    static int argc = 1;
    static char name[] = "vorn-test";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds; false when it still does not after a generous while.
inline bool wait_until(std::function<bool()> const& done)
{
    QDeadlineTimer deadline(10'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

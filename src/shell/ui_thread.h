#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>

// Runs `task` on the Qt main thread; safe from any thread. The task must capture values only
// (labels, JSON text) and look windows up again when it runs: the window may have closed. Answers
// false when there is no application to run it.
inline bool post_to_ui(std::function<void()> task)
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

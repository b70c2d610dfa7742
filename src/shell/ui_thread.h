#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>

// Runs `task` on the Qt main thread; safe from any thread. The task must capture values only
// (labels, JSON text) and look windows up again when it runs: the window may have closed.
inline void post_to_ui(std::function<void()> task)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

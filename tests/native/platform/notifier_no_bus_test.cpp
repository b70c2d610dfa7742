// The desktop notifier when no session bus can be reached.
#include "platform/notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <gtest/gtest.h>

namespace {

TEST(NotifierWithoutABus, ShowsNothingAndReturns)
{
    // QCoreApplication keeps references to argc and argv, so they are declared before the
    // application and outlive it.
    int argc = 1;
    char name[] = "notifier_no_bus_test";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());

    auto notifier = make_desktop_notifier("Vorn Messenger");
    // Nothing is checked after these calls: the test passes when both return without crashing or
    // waiting for a bus.
    notifier->show("Ada", "hello");
    notifier->show("Ada", "again");
}

}

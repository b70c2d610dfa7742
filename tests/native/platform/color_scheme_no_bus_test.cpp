// The desktop's colour scheme when no session bus can be reached.
#include "platform/color_scheme.h"

#include "event_loop.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace {

TEST(ColorSchemeWithoutABus, StatesNoPreference)
{
    test_application();
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());

    auto watch = make_portal_color_scheme();
    bool heard = false;
    watch->on_change([&heard](ColorScheme) { heard = true; });
    QCoreApplication::processEvents();
    EXPECT_EQ(watch->current(), ColorScheme::no_preference);
    EXPECT_FALSE(heard);
}

}

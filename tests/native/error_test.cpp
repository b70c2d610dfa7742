/*
 * Checks three things about application errors. Each error kind serializes to an exact compact
 * JSON text. Two errors with the same message text still differ by kind. The ErrorKind enumerators
 * keep fixed integer values.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <system_error>

TEST(AppErrorTest, WireFormOfEveryKind)
{
    // Each row pairs an error with the whole dump() text it must produce. Comparing full strings
    // also pins key order, and pins that unauthorized carries no message key.
    struct Row {
        AppError error;
        char const* json;
    };
    Row const rows[] = {
        { AppError::network_error("timed out"), R"({"kind":"network","message":"timed out"})" },
        { AppError::unauthorized(), R"({"kind":"unauthorized"})" },
        { AppError::sign_in_error("cancelled"), R"({"kind":"signIn","message":"cancelled"})" },
        { AppError::refused_error("path"), R"({"kind":"refused","message":"path"})" },
        { AppError::os_error("keychain unavailable"), R"({"kind":"os","message":"keychain unavailable"})" },
        // An empty text keeps the key.
        { AppError::refused_error(""), R"({"kind":"refused","message":""})" },
        { AppError::sign_in_error(""), R"({"kind":"signIn","message":""})" },
        { AppError::os_error(""), R"({"kind":"os","message":""})" },
    };
    for (auto const& row : rows) {
        // Labels any failure with the expected JSON, so the failing row can be told apart.
        SCOPED_TRACE(row.json);
        // dump() with no indent gives the compact form, with no spaces after ':' or ','.
        EXPECT_EQ(serialize_app_error(row.error).dump(), row.json);
    }
}

TEST(AppErrorTest, SameWordingDifferentKinds)
{
    // The timed_out error code yields an error of kind os. Its text is then reused for a network
    // error, so only the kind separates the two.
    auto io = AppError::io_error(std::make_error_code(std::errc::timed_out));
    auto net = AppError::network_error(io.message);
    EXPECT_EQ(io.message, net.message);
    EXPECT_EQ(io.kind, ErrorKind::os);
    EXPECT_EQ(net.kind, ErrorKind::network);
}

TEST(AppErrorTest, TagOrder)
{
    // Pins each enumerator's integer value, 0 through 4, so reordering or inserting a kind fails
    // here.
    EXPECT_EQ(static_cast<int>(ErrorKind::network), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::unauthorized), 1);
    EXPECT_EQ(static_cast<int>(ErrorKind::sign_in), 2);
    EXPECT_EQ(static_cast<int>(ErrorKind::refused), 3);
    EXPECT_EQ(static_cast<int>(ErrorKind::os), 4);
}

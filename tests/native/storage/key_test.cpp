/*
 * Checks how a storage key is read from text and written back: only exactly 64 hex digits parse,
 * and either case gives the same key. The text written for a key is lower case and parses back to
 * that key.
 */
#include "storage/crypto.h"
#include "storage/key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The 32 bytes of this key count up from 0x00 to 0x1f; the rows below cut, lengthen or corrupt it.
std::string const valid = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(StorageKey, ParsesOnlyExactly64HexDigits)
{
    struct Row {
        char const* name;
        std::string text;
        bool parses;
    };
    Row const rows[] = {
        { "64 lower-case digits", valid, true },
        { "64 upper-case digits", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", true },
        { "mixed case", "000102030405060708090a0B0c0D0e0F101112131415161718191A1b1C1d1E1f", true },
        { "63 digits", valid.substr(0, 63), false },
        { "65 digits", valid + "0", false },
        { "empty", "", false },
        { "a g among 64", "g" + valid.substr(1), false },
        { "a space among 64", valid.substr(0, 63) + " ", false },
        { "a sign among 64", "+" + valid.substr(1), false },
        { "0x prefix within 64", "0x" + valid.substr(2), false },
        { "non-ASCII byte", "\xc3" + valid.substr(1), false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Only whether parsing succeeds is checked here; the bytes a key holds are checked in the
        // next test.
        EXPECT_EQ(parse_storage_key(row.text).has_value(), row.parses);
    }
}

TEST(StorageKey, UpperCaseTextIsTheSameKeyAndTextIsWrittenLowerCase)
{
    auto lower = parse_storage_key(valid);
    auto upper = parse_storage_key("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    ASSERT_TRUE(lower && upper);
    EXPECT_TRUE(*lower == *upper);
    EXPECT_EQ(lower->reveal()[0], 0x00);
    EXPECT_EQ(lower->reveal()[31], 0x1f);
    // The text comes from the upper-case parse yet still equals the lower-case string.
    EXPECT_EQ(storage_key_text(*upper).reveal(), valid);
}

TEST(StorageKey, GeneratedKeysDifferAndRoundTripThroughTheirText)
{
    auto first = StorageKey::generate();
    auto second = StorageKey::generate();
    EXPECT_FALSE(first == second);
    auto text = storage_key_text(first);
    EXPECT_EQ(text.reveal().size(), 64u);
    auto parsed = parse_storage_key(text.reveal());
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(*parsed == first);
}

}

/*
 * Tests the sealing of data with a storage key. Every sealed file is the plaintext plus 28 bytes,
 * 12 of nonce in front and 16 of tag at the end, and each sealing draws a new nonce. decrypt,
 * decrypt_text and open_in_place are held to the same answers on every input. Any single bit flip,
 * a file shorter than 28 bytes, another key or unsealed data is refused. The hex helpers are
 * checked last.
 */
#include "storage/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

StorageKey test_key(std::uint8_t fill)
{
    StorageKey::Bytes bytes;
    bytes.fill(fill);
    return StorageKey { bytes };
}

// The view borrows `text` without copying, so the string must outlive the span.
std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// `open_in_place` as `decrypt_text` answers: the text it leaves, or none (and then nothing is left).
std::optional<std::string> opened_in_place(StorageKey const& key, std::span<std::uint8_t const> sealed)
{
    // The bytes are copied because open_in_place rewrites the string it is given. On success the
    // string holds the plaintext.
    std::string held(reinterpret_cast<char const*>(sealed.data()), sealed.size());
    if (open_in_place(key, held))
        return held;
    // A refused file must leave the string empty, not partly opened.
    EXPECT_TRUE(held.empty()) << "a file that did not open left bytes behind";
    return std::nullopt;
}

TEST(SealedFile, RoundTripsAndAddsTwentyEightBytes)
{
    auto key = test_key(7);
    // 24 bytes: past the short-text buffer, short of twice its size (where a grown capacity shows).
    for (std::string plain : { std::string {}, std::string("x"), std::string(24, 'q'), std::string(70000, 'a') }) {
        SCOPED_TRACE(plain.size());
        auto sealed = encrypt(key, plain);
        // 28 is the 12-byte nonce plus the 16-byte tag, the split used at the bit-flip test.
        EXPECT_EQ(sealed.size(), plain.size() + 28);
        auto opened = decrypt(key, sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
        EXPECT_EQ(decrypt_text(key, sealed), plain);
        EXPECT_EQ(opened_in_place(key, sealed), plain);
    }
}

TEST(SealedFile, EverySealingUsesAFreshNonce)
{
    auto key = test_key(7);
    auto first = encrypt(key, std::string_view("same text"));
    auto second = encrypt(key, std::string_view("same text"));
    EXPECT_NE(first, second);
    // The nonce bytes are compared on their own, so a difference elsewhere alone cannot pass.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 12, second.begin()));
}

TEST(SealedFile, RejectsEverySingleBitFlipOfNonceCiphertextAndTag)
{
    auto key = test_key(3);
    auto sealed = encrypt(key, std::string_view("the messenger document"));
    for (std::size_t byte = 0; byte < sealed.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = sealed;
            damaged[byte] ^= static_cast<std::uint8_t>(1 << bit);
            // For this 22-byte text, sealed is 50 bytes: bytes 0–11 are the nonce, 12–33 the
            // ciphertext and 34–49 the tag.
            char const* part = byte < 12 ? "nonce" : byte < sealed.size() - 16 ? "ciphertext" : "tag";
            SCOPED_TRACE(std::string(part) + " byte " + std::to_string(byte) + " bit " + std::to_string(bit));
            EXPECT_FALSE(decrypt(key, damaged));
            EXPECT_FALSE(decrypt_text(key, damaged));
            EXPECT_FALSE(opened_in_place(key, damaged));
        }
    }
}

// With no plaintext, all 224 bits belong to the nonce and the tag, and each one is flipped.
TEST(SealedFile, RejectsEveryBitFlipOfAnEmptyPlaintextFile)
{
    auto key = test_key(3);
    auto sealed = encrypt(key, std::string_view {});
    ASSERT_EQ(sealed.size(), 28u);
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        auto damaged = sealed;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        SCOPED_TRACE(bit);
        EXPECT_FALSE(decrypt(key, damaged));
    }
}

TEST(SealedFile, RejectsShortFilesOtherKeysAndUnsealedData)
{
    auto key = test_key(1);
    auto sealed = encrypt(key, std::string_view {});
    // Lengths 0 to 27 are all shorter than a nonce and a tag together.
    for (std::size_t length = 0; length < 28; ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(decrypt(key, std::span { sealed.data(), length }));
        EXPECT_FALSE(decrypt_text(key, std::span { sealed.data(), length }));
        EXPECT_FALSE(opened_in_place(key, std::span { sealed.data(), length }));
    }
    EXPECT_FALSE(decrypt(test_key(2), encrypt(key, std::string_view("secret"))));
    EXPECT_FALSE(decrypt_text(test_key(2), encrypt(key, std::string_view("secret"))));
    EXPECT_FALSE(opened_in_place(test_key(2), encrypt(key, std::string_view("secret"))));
    // 64 bytes are long enough to be split into a nonce and a tag, so these are refused by the tag
    // check and not by length.
    std::string plain(64, 'p');
    EXPECT_FALSE(decrypt(key, bytes_of(plain)));
    EXPECT_FALSE(decrypt_text(key, bytes_of(plain)));
    EXPECT_FALSE(opened_in_place(key, bytes_of(plain)));
}

TEST(Hex, WritesTwoLowerCaseDigitsPerByte)
{
    std::uint8_t const bytes[] = { 0x00, 0xAB, 0x10 };
    // Each byte gives two lower-case digits, a leading zero included, as 0x00 gives "00".
    EXPECT_EQ(to_hex(bytes), "00ab10");
    EXPECT_EQ(to_hex({}), "");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}

// Release signatures: what verifies, and every way a signature or a file can fail to.
#include "os/update_signature.h"
#include "release_signer.h"

#include <gtest/gtest.h>

#include <span>

namespace {

std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// Parses the key from the signer's base64 setting, then the signature text. A signature parse
// failure is returned as the result, so malformed rows fail here just as rows that parse but do
// not verify fail in verify_release.
Result<void> check(ReleaseSigner const& signer, std::string const& signature_text, std::string const& file)
{
    auto key = parse_signer_key(signer.public_key_setting());
    EXPECT_TRUE(key);
    auto signature = parse_release_signature(signature_text);
    if (!signature)
        return std::unexpected(signature.error());
    return verify_release(*key, *signature, bytes_of(file));
}

TEST(UpdateSignature, BothFormsVerifyTheFileTheyWereMadeFor)
{
    ReleaseSigner signer;
    std::string const file = "new program\n" + std::string(5000, '\x7f');
    // Each form is checked both as the base64 a manifest usually holds and as the bare signature
    // file text.
    for (auto form : { ReleaseSigner::Form::whole_file, ReleaseSigner::Form::prehashed }) {
        SCOPED_TRACE(form == ReleaseSigner::Form::prehashed ? "prehashed" : "whole file");
        EXPECT_TRUE(check(signer, signer.signature(file, form), file));
        // The manifest may also carry the signature file's text itself.
        EXPECT_TRUE(check(signer, signer.signature_file(file, form), file));
    }
    // The key is also read from its file's text or its bare line.
    auto file_text = signer.public_key_file();
    // Skips the comment line and drops the trailing newline, leaving the bare base64 key line.
    auto line = file_text.substr(file_text.find('\n') + 1);
    line.pop_back();
    // The third setting wraps the base64 in leading spaces and a trailing newline, which parsing
    // has to tolerate.
    for (auto const& setting : { file_text, line, "  " + signer.public_key_setting() + "\n" }) {
        auto key = parse_signer_key(setting);
        ASSERT_TRUE(key) << setting;
        auto signature = parse_release_signature(signer.signature(file));
        ASSERT_TRUE(signature);
        EXPECT_TRUE(verify_release(*key, *signature, bytes_of(file)));
    }
}

TEST(UpdateSignature, TamperedFilesAndForeignOrBrokenSignaturesFail)
{
    ReleaseSigner signer;
    ReleaseSigner stranger;
    std::string const file = "new program " + std::string(3000, 'x');
    std::string flipped = file;
    flipped[1234] ^= 0x01;
    // Every tampered row below is derived from this one good signature file, so each differs from
    // it only in the part it replaces.
    std::string const good = signer.signature_file(file);

    // The signature file with one of its lines replaced.
    auto with_line = [&](std::size_t index, std::string const& replacement) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < good.size()) {
            auto end = good.find('\n', at);
            lines.push_back(good.substr(at, end - at));
            at = end + 1;
        }
        lines[index] = replacement;
        std::string text;
        for (auto const& line : lines)
            text += line + "\n";
        return base64(text);
    };
    // The trusted comment is covered by the global signature.
    std::string forged_comment = with_line(2, "trusted comment: timestamp:1\tfile:other");
    // A different signature line from the same key (over another file) with the old global signature.
    std::string other_file_line = signer.signature_file("other");
    // Drops the first line and everything after the second, keeping the base64 signature line made
    // over "other".
    other_file_line = other_file_line.substr(other_file_line.find('\n') + 1);
    other_file_line = other_file_line.substr(0, other_file_line.find('\n'));
    std::string swapped_line = with_line(1, other_file_line);

    struct Row {
        char const* name;
        std::string signature;
        std::string file;
    };
    // The two-lines row has a 74-byte signature line (2 marker, 8 id and 64 signature bytes), the
    // right size, so it can only fail for its missing lines. The short line has 42 bytes, and the
    // bad global signature has 63 bytes instead of 64.
    Row const rows[] = {
        { "a flipped byte in the file", signer.signature(file), flipped },
        { "a flipped byte, whole-file form", signer.signature(file, ReleaseSigner::Form::whole_file), flipped },
        { "another key's signature", stranger.signature(file), file },
        { "another key's signature, whole-file form", stranger.signature(file, ReleaseSigner::Form::whole_file), file },
        { "a forged trusted comment", forged_comment, file },
        { "a signature line from another file", swapped_line, file },
        { "not base64", "!!!not base64!!!", file },
        { "empty", "", file },
        { "two lines only", base64("untrusted comment: x\n" + base64(std::string(74, 'E')) + "\n"), file },
        { "a short signature line", with_line(1, base64("ED" + std::string(40, 'a'))), file },
        { "an unknown algorithm", with_line(1, base64("XX" + std::string(72, 'a'))), file },
        { "a global signature of the wrong length", with_line(3, base64(std::string(63, 'g'))), file },
        { "no trusted comment line", with_line(2, "comment: x"), file },
    };
    // Every row has to fail, whether at parsing or at verification.
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(check(signer, row.signature, row.file));
    }
}

TEST(UpdateSignature, KeysThatAreNotKeys)
{
    ReleaseSigner signer;
    // The fourth row's key line is 32 bytes where a key line takes 42. The fifth row has 42 bytes
    // but an unknown marker, and the last keeps only the first 100 characters of a valid setting.
    std::string const rows[] = {
        "",
        "not a key",
        base64("untrusted comment: minisign public key\n"),
        base64("untrusted comment: x\n" + base64("Ed" + std::string(30, 'k')) + "\n"),
        base64("untrusted comment: x\n" + base64("XY" + std::string(40, 'k')) + "\n"),
        signer.public_key_setting().substr(0, 100),
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(parse_signer_key(row));
    }
}

}

// The names downloads are saved under and the files they are written to: never a path the page
// chooses, never over an existing file, nothing left of one that failed.
#include "storage/downloads.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string repeated(std::string_view text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// U+4E2D, three bytes in UTF-8.
std::string const wide = "\xE4\xB8\xAD";

// What every name a download is saved under holds to, whatever it was made from.
void expect_safe_name(std::string const& name)
{
    EXPECT_EQ(utf8::repair(name), name) << "valid UTF-8";
    auto text = utf8::decode_lossy(name);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), download_name_limit);
    EXPECT_LE(name.size(), download_name_bytes);
    for (char32_t character : text) {
        EXPECT_FALSE(character < 0x20 || (character >= 0x7F && character < 0xA0) || character == U'/' || character == U'\\'
            || (character >= 0x200B && character <= 0x200F) || (character >= 0x2028 && character <= 0x202E)
            || (character >= 0x2066 && character <= 0x2069) || character == 0xFEFF)
            << "U+" << std::hex << static_cast<std::uint32_t>(character);
    }
    EXPECT_EQ(name.find(".."), std::string::npos);
    EXPECT_NE(name.front(), '.');
    EXPECT_NE(name.front(), ' ');
    EXPECT_NE(name.back(), ' ');
}

} // namespace

TEST(DownloadNameTest, SanitisedNames)
{
    struct Row {
        std::string name;
        std::string saved;
    };
    std::vector<Row> rows = {
        {"../../.bashrc", "_._.bashrc"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {std::string("bad\0na\x1bme\n.png", 15), "badname.png"},
        {"x\u202Egnp.exe", "xgnp.exe"},
        {std::string(300, 'x'), std::string(100, 'x')},
        {"", "download"},
        {"...", "download"},
        {".hidden", "hidden"},
        {"  holiday photo.jpg ", "holiday photo.jpg"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        // Broken bytes are each a U+FFFD before anything is dropped, so the control byte between them
        // cannot join them into the right-to-left override they would otherwise spell.
        {"invoice\xE2\x01\x80\xAE" "fdp.exe", "invoice\uFFFD\uFFFD\uFFFD" "fdp.exe"},
        {"a\xFF" "b\xC3", "a\uFFFD" "b\uFFFD"},
        {"a\xC2\x85" "b\u200Dc\uFEFF", "abc"},
        {".\u202E.x", "x"},
        {"a.\x01.b", "a.b"},
        // At most 255 bytes, cut between two characters.
        {repeated(wide, 100), repeated(wide, 85)},
        {"ab" + repeated(wide, 90), "ab" + repeated(wide, 84)},
        {std::string(99, 'x') + " y", std::string(99, 'x')},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.name));
        auto saved = sanitize_download_name(row.name);
        EXPECT_EQ(saved, row.saved);
        expect_safe_name(saved);
        EXPECT_EQ(sanitize_download_name(saved), saved) << "sanitising again changes nothing";
    }
}

// Names made of the pieces that trip a sanitiser up, at random (the same ones every run).
TEST(DownloadNameTest, AnyNameSanitisesToASafeNameThatStaysAsItIs)
{
    std::string const pieces[] = {
        "a", "Z", ".", "..", " ", "/", "\\", "\t", "\n", "\x01", "\x7F", "\xC2\x85", "\xE2", "\x80", "\xAE", "\xFF",
        "\xC3", "\xE2\x80\xAE", "\u200B", "\uFEFF", "\u2066", "\xC3\xA9", wide, "\xF0\x9F\x98\x80", "\xED\xA0\x80",
    };
    TempDir folder;
    std::mt19937 random(21);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 140);
    for (int round = 0; round < 5000; ++round) {
        std::string name;
        for (int i = length(random); i > 0; --i)
            name += pieces[piece(random)];
        SCOPED_TRACE(testing::PrintToString(name));
        auto saved = sanitize_download_name(name);
        expect_safe_name(saved);
        ASSERT_EQ(sanitize_download_name(saved), saved);
        for (auto type : { "image/png", "application/json", "application/octet-stream" }) {
            auto file_name = download_file_name(name, type);
            expect_safe_name(file_name);
            ASSERT_EQ(download_file_name(file_name, type), file_name);
            // Numbered beside a file of that name, it is as safe.
            auto numbered = unique_download_path(folder.path(), file_name, { folder.path() / file_name });
            EXPECT_EQ(numbered.parent_path(), folder.path());
            expect_safe_name(numbered.filename().string());
        }
    }
}

TEST(DownloadNameTest, LimitCountsWholeCharacters)
{
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    auto saved = sanitize_download_name(name);
    EXPECT_EQ(saved.size(), 200u);
    EXPECT_EQ(saved.substr(0, 2), "\xC3\xA9");
}

TEST(DownloadNameTest, ExtensionFromTheContentType)
{
    struct Row {
        std::string suggested;
        std::string content_type;
        std::string name;
    };
    std::vector<Row> rows = {
        {"vorn-picture-Ann", "image/jpeg", "vorn-picture-Ann.jpg"},
        {"photo.JPEG", "image/jpeg", "photo.JPEG"},
        {"vorn-picture-Ann", "image/png; charset=binary", "vorn-picture-Ann.png"},
        {"history.json", "application/json", "history.json"},
        {"archive", "application/x-unknown", "archive"},
        {std::string(100, 'y'), "image/webp", std::string(95, 'y') + ".webp"},
        {"../..", "image/gif", "_.gif"},
        {"...", "image/gif", "download.gif"},
        {"name.", "image/gif", "name.gif"},
        // Within 100 characters and 255 bytes once the extension is there.
        {std::string(100, 'y'), "image/png", std::string(96, 'y') + ".png"},
        {repeated(wide, 100), "image/png", repeated(wide, 83) + ".png"},
        {std::string(93, 'y') + " .x", "image/png", std::string(93, 'y') + " .x.png"},
        {std::string(95, 'y') + " .x", "image/png", std::string(95, 'y') + ".png"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.suggested + " " + row.content_type);
        EXPECT_EQ(download_file_name(row.suggested, row.content_type), row.name);
    }
}

TEST(DownloadPathTest, NumberedInsteadOfOverwriting)
{
    TempDir folder;
    auto write = [&](std::string const& name) { std::ofstream(folder.path() / name) << "kept"; };
    EXPECT_EQ(unique_download_path(folder.path(), "a.png"), folder.path() / "a.png");
    write("a.png");
    EXPECT_EQ(unique_download_path(folder.path(), "a.png"), folder.path() / "a (2).png");
    write("a (2).png");
    EXPECT_EQ(unique_download_path(folder.path(), "a.png", {folder.path() / "a (3).png"}), folder.path() / "a (4).png");
    write("notes");
    EXPECT_EQ(unique_download_path(folder.path(), "notes"), folder.path() / "notes (2)");
    fs::create_symlink(folder.path() / "missing", folder.path() / "link.txt");
    EXPECT_EQ(unique_download_path(folder.path(), "link.txt"), folder.path() / "link (2).txt");

    // A name at the limit makes room for its number at the end of its stem.
    auto longest = repeated(wide, 83) + ".png";
    write(longest);
    EXPECT_EQ(unique_download_path(folder.path(), longest), folder.path() / (repeated(wide, 82) + " (2).png"));
    auto longest_ascii = std::string(96, 'y') + ".png";
    write(longest_ascii);
    EXPECT_EQ(unique_download_path(folder.path(), longest_ascii), folder.path() / (std::string(92, 'y') + " (2).png"));
    // An extension too long to leave room is no extension.
    auto long_extension = "a." + repeated(wide, 84);
    write(long_extension);
    EXPECT_EQ(unique_download_path(folder.path(), long_extension), folder.path() / ("a." + repeated(wide, 83) + " (2)"));
}

// The numbered names of names near the limits: the stem gives way to the number while one character of
// it still fits; past that the number follows the whole name. Every numbered name is a safe one.
TEST(DownloadPathTest, NumberedNamesStayWithinTheLimits)
{
    std::string const accented = "\xC3\xA9"; // two bytes
    std::string const emoji = "\xF0\x9F\x98\x80"; // four bytes
    struct Row {
        std::string name;
        std::string numbered;
    };
    std::vector<Row> rows = {
        // An extension of 250 bytes leaves one byte for a stem of a three-byte character.
        {wide + "." + repeated(wide, 83), wide + "." + repeated(wide, 82) + " (2)"},
        {accented + "." + repeated(wide, 83), accented + "." + repeated(wide, 82) + " (2)"},
        {emoji + "." + repeated(wide, 83), emoji + "." + repeated(wide, 82) + " (2)"},
        // 90 characters of extension in 250 bytes: the character limit alone would leave room.
        {wide + "." + repeated(wide, 80) + std::string(9, 'a'), wide + "." + repeated(wide, 80) + std::string(7, 'a') + " (2)"},
        // One byte more room, and the stem keeps its character.
        {wide + "." + repeated(wide, 82), wide + " (2)." + repeated(wide, 82)},
        {"ab." + std::string(94, 'x'), "a (2)." + std::string(94, 'x')},
        {"a." + std::string(95, 'x'), "a." + std::string(94, 'x') + " (2)"},
        {std::string(96, 'y') + ".png", std::string(92, 'y') + " (2).png"},
        {repeated(wide, 83) + ".png", repeated(wide, 82) + " (2).png"},
    };
    TempDir folder;
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.name));
        ASSERT_EQ(sanitize_download_name(row.name), row.name) << "a name a download can have";
        std::set<fs::path> taken { folder.path() / row.name };
        auto first = unique_download_path(folder.path(), row.name, taken);
        EXPECT_EQ(first, folder.path() / row.numbered);
        // The later numbers too, one character longer from (10) on.
        for (int number = 2; number <= 12; ++number) {
            auto path = number == 2 ? first : unique_download_path(folder.path(), row.name, taken);
            expect_safe_name(path.filename().string());
            EXPECT_TRUE(path.filename().string().find(" (" + std::to_string(number) + ")") != std::string::npos) << path;
            EXPECT_TRUE(taken.insert(path).second) << "a name not handed out before: " << path;
        }
    }
}

// Names of wide characters near the byte limit of a Linux file name: the save under the name made of
// them, and the next one numbered beside it, must both work and keep their bytes.
TEST(DownloadFileTest, ALongNameOfWideCharactersIsSavedTwice)
{
    struct Row {
        std::string suggested;
        std::string content_type;
        std::string first;
        std::string second;
    };
    for (auto const& row : std::initializer_list<Row> {
             // 100 wide characters with an extension are more bytes than a file name may hold.
             { repeated(wide, 100), "image/png", repeated(wide, 83) + ".png", repeated(wide, 82) + " (2).png" },
             // An extension that fills the byte budget after a stem of one wide character.
             { wide + "." + repeated(wide, 83), "application/octet-stream", wide + "." + repeated(wide, 83),
                 wide + "." + repeated(wide, 82) + " (2)" },
         }) {
        SCOPED_TRACE(testing::PrintToString(row.suggested));
        TempDir folder;
        auto name = download_file_name(row.suggested, row.content_type);
        EXPECT_EQ(name, row.first);
        for (auto const& expected : { row.first, row.second }) {
            auto file = DownloadFile::create(folder.path());
            ASSERT_TRUE(file) << file.error().message;
            ASSERT_TRUE(file->write(expected));
            auto saved = file->finish(name);
            ASSERT_TRUE(saved) << saved.error().message;
            EXPECT_EQ(saved->filename().string(), expected);
            EXPECT_EQ(read_text(*saved), expected);
        }
        EXPECT_EQ(names_in(folder.path()).size(), 2u);
    }
}

TEST(DownloadFileTest, TakesItsNameOnlyWhenFinished)
{
    TempDir folder;
    std::ofstream(folder.path() / "history.json") << "kept";
    auto file = DownloadFile::create(folder.path());
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write("{\"a\":"));
    ASSERT_TRUE(file->write("1}"));
    EXPECT_EQ(file->size(), 7u);
    // While it is written, the folder holds nothing under a name the user would open.
    auto during = names_in(folder.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during[0].starts_with(".")) << during[0];
    EXPECT_EQ(during[1], "history.json");

    auto saved = file->finish("history.json");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, folder.path() / "history (2).json");
    EXPECT_EQ(read_text(*saved), "{\"a\":1}");
    EXPECT_EQ(read_text(folder.path() / "history.json"), "kept");
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string> { "history (2).json", "history.json" }));
}

TEST(DownloadFileTest, OneDroppedUnfinishedLeavesNothing)
{
    TempDir folder;
    {
        auto file = DownloadFile::create(folder.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("half of it"));
        auto moved = std::move(*file);
    }
    EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(DownloadFileTest, AFolderThatCannotBeWrittenFailsClearly)
{
    TempDir root;
    // A file where the folder should be: refused for every user, root too.
    std::ofstream(root.path() / "Downloads") << "not a folder";
    auto file = DownloadFile::create(root.path() / "Downloads");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, ErrorKind::os);
    EXPECT_NE(file.error().message.find("Downloads"), std::string::npos) << file.error().message;
    EXPECT_EQ(names_in(root.path()), std::vector<std::string> { "Downloads" });
}

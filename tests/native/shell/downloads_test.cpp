// The names downloads are saved under: never a path the page chooses, never over an existing file.
#include "shell/downloads.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

// Each row pairs a name a page suggests with the name saved. Path separators of either kind become
// underscores, and a run of dots with them shrinks, so "../../.bashrc" saves as "_._.bashrc" and
// can never climb out of the folder. Control bytes and format characters are dropped, one leading
// dot and the outer spaces go, a name left empty or all dots becomes "download", and 300
// characters are cut to 100.
TEST(DownloadNameTest, SanitisedNames)
{
    struct Row {
        std::string name;
        std::string saved;
    };
    // The row built with an explicit length of 15 keeps its embedded NUL byte, where a plain
    // literal would end the string at it.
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
    };
    for (auto const& row : rows) {
        // The suggested name labels a failing row, since several rows share the same expectation.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sanitize_download_name(row.name), row.saved);
    }
}

// The limit is 100 characters, not 100 bytes. Each unit appended below is a two-byte UTF-8
// sequence, so 150 of them make 300 bytes, and the saved name keeps 100 whole characters, which is
// 200 bytes.
TEST(DownloadNameTest, LimitCountsWholeCharacters)
{
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    auto saved = sanitize_download_name(name);
    // A byte limit would have given 100 bytes here.
    EXPECT_EQ(saved.size(), 200u);
    // The first sequence must still be whole, which shows the cut falls between characters and not
    // inside one.
    EXPECT_EQ(saved.substr(0, 2), "\xC3\xA9");
}

TEST(DownloadNameTest, ExtensionFromTheContentType)
{
    struct Row {
        std::string suggested;
        std::string content_type;
        std::string name;
    };
    // An extension comes from the content type only when the name has none, and one already there
    // is kept in any case ("photo.JPEG"). Parameters after ";" are ignored, and an unknown type
    // adds nothing. The 100-character limit holds for the whole name, so 100 'y' become 95 plus
    // ".webp". A bare trailing dot is dropped before the extension goes on.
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
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.suggested + " " + row.content_type);
        EXPECT_EQ(download_file_name(row.suggested, row.content_type), row.name);
    }
}

// A taken name is numbered from 2, with the number placed before the extension, or at the end when
// there is none.
TEST(DownloadPathTest, NumberedInsteadOfOverwriting)
{
    TempDir folder;
    auto write = [&](std::string const& name) { std::ofstream(folder.path() / name) << "kept"; };
    // In an empty folder the name comes back unchanged.
    EXPECT_EQ(unique_download_path(folder.path(), "a.png"), folder.path() / "a.png");
    write("a.png");
    EXPECT_EQ(unique_download_path(folder.path(), "a.png"), folder.path() / "a (2).png");
    write("a (2).png");
    // The third argument lists paths already claimed but not yet on disk. "a (3).png" counts as
    // taken though no file is there, so the next free number is 4.
    EXPECT_EQ(unique_download_path(folder.path(), "a.png", {folder.path() / "a (3).png"}), folder.path() / "a (4).png");
    write("notes");
    EXPECT_EQ(unique_download_path(folder.path(), "notes"), folder.path() / "notes (2)");
    // The link points at nothing, yet its name is still taken, so the link itself is never written
    // through.
    fs::create_symlink(folder.path() / "missing", folder.path() / "link.txt");
    EXPECT_EQ(unique_download_path(folder.path(), "link.txt"), folder.path() / "link (2).txt");
}

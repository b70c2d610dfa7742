// The names downloads are saved under and the files they are written to: never a path the page
// chooses, never over an existing file, nothing left of one that failed.
#include "storage/downloads.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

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
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sanitize_download_name(row.name), row.saved);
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

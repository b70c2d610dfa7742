// Where the single-instance socket and lock live: a folder only this user can use, never a shared one.
#include "shell/single_instance.h"
#include "temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Answers only the permission bits (mask 0777) of `path`, read with lstat so that a link reports
// its own bits and not its target's.
mode_t mode_of(fs::path const& path)
{
    // Zeroed first, so a failed lstat answers mode 0, which never equals 0700, and the caller's
    // check fails along with the EXPECT above.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

} // namespace

// Each row builds folders under a fresh root and states which folder instance_folder must choose,
// or that it must refuse. The runtime folder is taken only when it is absolute, a real directory
// and mode 0700; otherwise the call falls back to data/.instance, which it may create. A fallback
// folder that already exists open to others, or that is a link, is refused and not repaired.
TEST(SingleInstanceFolderTest, OnlyAFolderOfThisUserClosedToOthers)
{
    struct Row {
        char const* what;
        // Prepares the runtime folder and the data folder under `root`; answers the runtime folder to pass.
        std::function<std::string(fs::path const& root)> prepare;
        char const* chosen; // relative to the root; null: refused
    };
    // chmod runs after creation, so the folder ends with exactly `mode` whatever the umask is.
    auto runtime_with_mode = [](mode_t mode) {
        return [mode](fs::path const& root) {
            fs::create_directory(root / "run");
            ::chmod((root / "run").c_str(), mode);
            return (root / "run").string();
        };
    };
    std::vector<Row> rows = {
        { "a private runtime folder", runtime_with_mode(0700), "run" },
        { "a runtime folder others may enter", runtime_with_mode(0755), "data/.instance" },
        { "a runtime folder others may write", runtime_with_mode(0777), "data/.instance" },
        { "no runtime folder", [](fs::path const&) { return std::string(); }, "data/.instance" },
        { "a relative runtime folder", [](fs::path const&) { return std::string("run"); }, "data/.instance" },
        { "a runtime folder that is a link",
            [](fs::path const& root) {
                // The link's target is private, so only the link itself can disqualify it.
                fs::create_directory(root / "private");
                ::chmod((root / "private").c_str(), 0700);
                fs::create_directory_symlink(root / "private", root / "run");
                return (root / "run").string();
            },
            "data/.instance" },
        { "a fallback folder others may enter",
            [](fs::path const& root) {
                fs::create_directories(root / "data" / ".instance");
                ::chmod((root / "data" / ".instance").c_str(), 0755);
                return std::string();
            },
            nullptr },
        { "a fallback folder that is a link",
            [](fs::path const& root) {
                fs::create_directories(root / "elsewhere");
                ::chmod((root / "elsewhere").c_str(), 0700);
                fs::create_directories(root / "data");
                fs::create_directory_symlink(root / "elsewhere", root / "data" / ".instance");
                return std::string();
            },
            nullptr },
    };
    // Handing a folder to another user needs root, so this row runs only as root.
    if (::geteuid() == 0) {
        rows.push_back({ "a folder of another user",
            [](fs::path const& root) {
                fs::create_directories(root / "data" / ".instance");
                ::chmod((root / "data" / ".instance").c_str(), 0700);
                EXPECT_EQ(::chown((root / "data" / ".instance").c_str(), 65534, 65534), 0);
                return std::string();
            },
            nullptr });
    }
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh root for each row keeps one row's folders from being seen by the next.
        TempDir root;
        std::string runtime = row.prepare(root.path());
        // An empty answer becomes a null pointer, like an unset runtime variable.
        auto folder = instance_folder(runtime.empty() ? nullptr : runtime.c_str(), root.path() / "data");
        if (!row.chosen) {
            // The streamed `*folder` is evaluated only when the expectation fails, that is, only
            // when a folder was chosen.
            EXPECT_FALSE(folder) << *folder;
            continue;
        }
        // ASSERT and not EXPECT, so `*folder` below is never read from an error.
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(fs::path(*folder), root.path() / row.chosen);
        // The chosen folder must be 0700 both when it already existed and when the call made it.
        EXPECT_EQ(mode_of(*folder), 0700u);
    }
}

TEST(SingleInstanceFolderTest, TheRunningCopyListensInThePrivateFolder)
{
    TempDir root;
    fs::create_directory(root.path() / "run");
    ::chmod((root.path() / "run").c_str(), 0755); // not private: the data folder's own is used
    ::setenv("XDG_RUNTIME_DIR", (root.path() / "run").c_str(), 1);
    fs::path data = root.path() / "data";
    // The structured binding keeps `instance` alive to the end of the test, so its socket and lock
    // still exist while the folder is listed.
    auto [outcome, instance] = SingleInstance::claim(QString::fromStdString(data.string()), {});
    ASSERT_EQ(outcome, SingleInstance::Outcome::primary);
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(data / ".instance"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "the socket and its lock";
    EXPECT_TRUE(fs::is_empty(root.path() / "run"));
}

// The application object is made before any case runs and lasts until RUN_ALL_TESTS returns.
// InitGoogleTest then removes its own flags from argc and argv.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

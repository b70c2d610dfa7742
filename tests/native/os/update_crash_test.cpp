// A replacement killed at any moment leaves the old program or the whole new one, never a torn file.
#include "kill_at_random.h"
#include "os/update_install.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Program `n`: large enough that writing it takes a while, different in every version.
std::string program_version(std::uint64_t n)
{
    std::string text = "#!/bin/sh\n# version " + std::to_string(n) + "\n";
    text.append(512 * 1024 + (n % 5) * 8192, static_cast<char>('a' + n % 26));
    return text;
}

std::optional<std::uint64_t> version_of(std::string const& text)
{
    auto at = text.find("# version ");
    if (at == std::string::npos)
        return std::nullopt;
    auto n = std::stoull(text.substr(at + 10));
    if (text != program_version(n))
        return std::nullopt;
    return n;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces `program` with version `n`, written in pieces as a download arrives.
bool replace(std::filesystem::path const& program, std::uint64_t n)
{
    auto replacement = ProgramReplacement::begin(program);
    if (!replacement)
        return false;
    std::string bytes = program_version(n);
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        if (!replacement->write(std::string_view(bytes).substr(at, 16384)))
            return false;
    }
    return bool(replacement->commit());
}

TEST(ProgramReplacementCrash, KilledReplacementLeavesTheOldOrTheNewProgram)
{
    TempDir dir;
    auto program = dir.path() / "vorn-messenger";
    std::ofstream(program, std::ios::binary) << program_version(0);

    kill_writer_at_random_moments(
        KilledWriter {
            .make_writer = [program] { return [program](std::uint64_t n) { return replace(program, n); }; },
            .stored_version = [program]() -> std::expected<std::uint64_t, std::string> {
                auto found = version_of(read_file(program));
                if (!found)
                    return std::unexpected("the program is not one that was written whole");
                return *found;
            },
            // A killed replacement may leave its unfinished file; it is never the program's name.
            .tidy = [&dir, program] {
                for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
                    if (entry.path() != program)
                        std::filesystem::remove(entry.path());
                }
            },
        },
        150, std::chrono::microseconds(4000));
}

}

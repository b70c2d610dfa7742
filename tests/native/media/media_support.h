#pragma once

// Small helpers of the media tests: pictures, scheme paths as the pages build them, and files.

#include "net/api_calls.h"
#include "net/media.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// A 1×1 PNG.
inline std::string tiny_png()
{
    return decode_base64_strict("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==").value();
}

// The scheme URL path a page builds for a service path: "/" and the path encoded as one URI
// component (every "/" and "?" encoded), as encodeURIComponent does.
inline std::string scheme_path_of(std::string_view service_path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "/";
    for (char c : service_path) {
        auto byte = static_cast<unsigned char>(c);
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
        if (kept) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

inline std::vector<std::pair<std::string, std::string>> header_pairs(MediaAnswer const& answer)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto const& header : answer.headers)
        pairs.emplace_back(header.name, header.value);
    return pairs;
}

// The regular files in `dir` (none when it does not exist).
inline std::size_t files_in(std::filesystem::path const& dir)
{
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator(); it.increment(error))
        count += it->is_regular_file() ? 1 : 0;
    return count;
}

inline void write_text_file(std::filesystem::path const& file, std::string_view text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << file;
}

template<typename Bytes>
std::string as_text(Bytes const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Sets the file's modification time to `seconds` after the epoch (and `nanoseconds`), without following a link.
inline void set_modification_time(std::filesystem::path const& file, std::time_t seconds, long nanoseconds = 0)
{
    struct timespec const times[2] = { { 0, UTIME_OMIT }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

inline std::time_t modification_time(std::filesystem::path const& file)
{
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        return -1;
    return info.st_mtim.tv_sec;
}

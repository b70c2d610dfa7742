#pragma once

// Files saved into the user's download folder (a picture's Save As…, the exported history): the
// names they are saved under, made safe, and the writing of one without ever replacing a file.

#include "error.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

// The longest file name a download is saved under, in characters, and in bytes: the most a file
// name may hold on Linux file systems.
inline constexpr std::size_t download_name_limit = 100;
inline constexpr std::size_t download_name_bytes = 255;

// A file name safe to save under: valid UTF-8 (each broken sequence of `name` one U+FFFD), no path
// separators or "..", no control characters or invisible marks, no leading dot or blank, within
// `download_name_limit` characters and `download_name_bytes` bytes; "download" when nothing is
// left. A sanitised name sanitises to itself.
std::string sanitize_download_name(std::string_view name);

// The file name extension (".png") of a content type the pages download, or empty for one unknown.
std::string_view extension_for_content_type(std::string_view content_type);

// The sanitised name with the content type's extension when it does not end in it already, still
// within the limits.
std::string download_file_name(std::string_view suggested, std::string_view content_type);

// The path in `folder` to save `file_name` under: the name itself, or "name (2).ext", "name (3).ext"…
// when a file of that name exists or `taken` holds it; a numbered name stays within the limits, its
// stem shortened where it must.
std::filesystem::path unique_download_path(std::filesystem::path const& folder, std::string const& file_name,
    std::set<std::filesystem::path> const& taken = {});

// A download being written: a hidden file in the download folder that takes its final name only once
// it is complete. One dropped before `finish` is removed, so a failed download leaves nothing behind.
class DownloadFile {
public:
    // Opens a new hidden file in `folder`; fails with `os` and the system's words when it cannot.
    static Result<DownloadFile> create(std::filesystem::path folder);
    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&&) = delete;
    DownloadFile(DownloadFile const&) = delete;
    ~DownloadFile();

    // Appends `bytes`.
    Result<void> write(std::string_view bytes);
    std::uint64_t size() const { return m_size; }
    // Flushes the file to disk and gives it `file_name` in the folder, or the first numbered name that
    // is free (never replacing a file, also one that appears meanwhile); answers the path it got.
    Result<std::filesystem::path> finish(std::string const& file_name);

private:
    DownloadFile(std::filesystem::path folder, std::filesystem::path temporary, int fd);
    void discard();

    std::filesystem::path m_folder;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

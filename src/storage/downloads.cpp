#include "storage/downloads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The length of the UTF-8 sequence a lead byte starts; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Whether the character is one a file name must not hold: C0 and C1 controls, DEL, and the
// invisible marks that reorder or hide text (bidirectional overrides, zero widths, line separators).
bool unwanted(std::string_view character)
{
    auto lead = static_cast<unsigned char>(character.front());
    if (character.size() == 1)
        return lead < 0x20 || lead == 0x7F;
    if (character.size() == 2 && lead == 0xC2)
        return static_cast<unsigned char>(character[1]) < 0xA0;
    static constexpr std::array<std::string_view, 17> marks = {
        "\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u2028", "\u2029", "\u202A", "\u202B",
        "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069", "\uFEFF",
    };
    return std::ranges::find(marks, character) != marks.end();
}

// The name's characters, each a whole UTF-8 sequence; a broken sequence counts as one byte.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> result;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                length = 1;
        result.push_back(text.substr(at, length));
        at += length;
    }
    return result;
}

std::string trimmed(std::string text)
{
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(result, result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The first `limit` characters of the text.
std::string first_characters(std::string const& text, std::size_t limit)
{
    std::string result;
    std::size_t count = 0;
    for (auto character : characters(text)) {
        if (count++ == limit)
            break;
        result += character;
    }
    return result;
}

} // namespace

std::string sanitize_download_name(std::string_view name)
{
    std::string cleaned;
    for (auto character : characters(name)) {
        if (character == "/" || character == "\\")
            cleaned += '_';
        else if (character == "\t")
            cleaned += ' ';
        else if (!unwanted(character))
            cleaned += character;
    }
    // ".." anywhere becomes "."; then no leading dot or blank is left.
    std::string single;
    for (char c : cleaned)
        if (c != '.' || single.empty() || single.back() != '.')
            single += c;
    auto start = single.find_first_not_of(". ");
    single = start == std::string::npos ? std::string() : single.substr(start);
    auto result = trimmed(first_characters(trimmed(single), download_name_limit));
    return result.empty() ? "download" : result;
}

std::string_view extension_for_content_type(std::string_view content_type)
{
    auto type = lowered(content_type.substr(0, content_type.find(';')));
    type = trimmed(type);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> known = {{
        {"image/jpeg", ".jpg"},
        {"image/png", ".png"},
        {"image/gif", ".gif"},
        {"image/webp", ".webp"},
        {"image/avif", ".avif"},
        {"image/bmp", ".bmp"},
        {"image/svg+xml", ".svg"},
        {"application/json", ".json"},
        {"text/plain", ".txt"},
        {"text/html", ".html"},
        {"application/zip", ".zip"},
    }};
    auto found = std::ranges::find(known, type, &std::pair<std::string_view, std::string_view>::first);
    return found == known.end() ? std::string_view() : found->second;
}

std::string download_file_name(std::string_view suggested, std::string_view content_type)
{
    auto name = sanitize_download_name(suggested);
    auto extension = extension_for_content_type(content_type);
    if (extension.empty())
        return name;
    auto lower = lowered(name);
    bool has = lower.ends_with(extension) || (extension == ".jpg" && lower.ends_with(".jpeg"));
    if (has)
        return name;
    auto stem = trimmed(first_characters(name, download_name_limit - extension.size()));
    while (!stem.empty() && stem.back() == '.')
        stem.pop_back();
    return (stem.empty() ? std::string("download") : stem) + std::string(extension);
}

fs::path unique_download_path(fs::path const& folder, std::string const& file_name, std::set<fs::path> const& taken)
{
    auto free = [&](fs::path const& path) {
        std::error_code error;
        return !taken.contains(path) && !fs::exists(fs::symlink_status(path, error));
    };
    auto first = folder / file_name;
    if (free(first))
        return first;
    auto dot = file_name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : file_name.substr(dot);
    for (int number = 2;; ++number) {
        auto path = folder / (stem + " (" + std::to_string(number) + ")" + extension);
        if (free(path))
            return path;
    }
}


namespace {

AppError last_os_error(std::string_view what)
{
    return AppError::os_error(std::string(what) + ": " + std::error_code(errno, std::system_category()).message());
}

// Gives `from` the name `to` unless a file of that name exists; answers false (errno EEXIST) then.
bool rename_without_replacing(fs::path const& from, fs::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing can still refuse a taken name by a link.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// How many taken names `finish` steps over before it gives up.
constexpr int name_attempts = 1000;

} // namespace

DownloadFile::DownloadFile(fs::path folder, fs::path temporary, int fd)
    : m_folder(std::move(folder))
    , m_temporary(std::move(temporary))
    , m_fd(fd)
{
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{
    other.m_temporary.clear();
}

DownloadFile::~DownloadFile()
{
    discard();
}

void DownloadFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

Result<DownloadFile> DownloadFile::create(fs::path folder)
{
    if (folder.empty() || !folder.is_absolute())
        return std::unexpected(AppError::os_error("there is no download folder"));
    std::error_code error;
    fs::create_directories(folder, error);
    // Hidden, and readable by this user alone: what a download holds (a chat history) is private.
    std::string pattern = (folder / ".vorn-download-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_os_error("the download folder " + folder.string() + " cannot be written"));
    return DownloadFile(std::move(folder), fs::path(pattern), fd);
}

Result<void> DownloadFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return std::unexpected(last_os_error("the download could not be written"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
        m_size += static_cast<std::uint64_t>(written);
    }
    return {};
}

Result<fs::path> DownloadFile::finish(std::string const& file_name)
{
    if (::fsync(m_fd) != 0)
        return std::unexpected(last_os_error("the download could not be written"));
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return std::unexpected(last_os_error("the download could not be written"));
    std::set<fs::path> taken;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        auto path = unique_download_path(m_folder, file_name, taken);
        if (rename_without_replacing(m_temporary, path)) {
            m_temporary.clear();
            return path;
        }
        if (errno != EEXIST)
            return std::unexpected(last_os_error("the download could not be saved as " + path.filename().string()));
        // Taken since the look: the next number.
        taken.insert(path);
    }
    return std::unexpected(AppError::os_error("no free name for " + file_name + " in " + m_folder.string()));
}

#include "storage/downloads.h"

#include "util/utf8.h"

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

// Whether a file name must not hold the character: C0 and C1 controls, DEL, and the invisible marks
// that reorder or hide text (bidirectional overrides, zero widths, line separators).
bool unwanted(char32_t character)
{
    if (character < 0x20 || (character >= 0x7F && character < 0xA0))
        return true;
    static constexpr std::array<char32_t, 17> marks = {
        0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B,
        0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF,
    };
    return std::ranges::find(marks, character) != marks.end();
}

template<typename Text>
Text trimmed(Text text)
{
    auto first = text.find_first_not_of(' ');
    if (first == Text::npos)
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

bool continues_character(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many characters the valid UTF-8 text holds.
std::size_t character_count(std::string_view text)
{
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char byte) { return !continues_character(byte); }));
}

// The longest start of the valid UTF-8 text with at most `characters` characters and at most `bytes`
// bytes: it is cut between two characters, never inside one.
std::string shortened(std::string_view text, std::size_t characters, std::size_t bytes)
{
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < characters; ++count) {
        std::size_t next = end + 1;
        while (next < text.size() && continues_character(text[next]))
            ++next;
        if (next > bytes)
            break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

// The stem cut to leave room for `tail` (an extension, a number) within the limits, with no dot or
// blank left at the cut, and the tail after it; empty when the tail leaves no room for even the
// stem's first character (a wide one may need more bytes than are left).
std::string with_tail(std::string_view stem, std::string_view tail)
{
    if (character_count(tail) >= download_name_limit || tail.size() >= download_name_bytes)
        return {};
    auto cut = shortened(stem, download_name_limit - character_count(tail), download_name_bytes - tail.size());
    while (cut.ends_with('.') || cut.ends_with(' '))
        cut.pop_back();
    return cut.empty() ? std::string() : cut + std::string(tail);
}

} // namespace

std::string sanitize_download_name(std::string_view name)
{
    // Decoded first, so that a byte dropped below can never join its neighbours into a character the
    // filter did not see: every broken sequence is already one U+FFFD.
    std::u32string cleaned;
    for (char32_t character : utf8::decode_lossy(name)) {
        if (character == U'/' || character == U'\\')
            cleaned += U'_';
        else if (character == U'\t')
            cleaned += U' ';
        else if (!unwanted(character))
            cleaned += character;
    }
    // ".." anywhere becomes "."; then no leading dot or blank is left.
    std::u32string single;
    for (char32_t character : cleaned)
        if (character != U'.' || single.empty() || single.back() != U'.')
            single += character;
    auto start = single.find_first_not_of(U". ");
    single = start == std::u32string::npos ? std::u32string() : single.substr(start);
    // Cutting can leave a blank at the end, and trimming it leaves a name that the steps above keep
    // as it is: a sanitised name sanitises to itself.
    auto result = trimmed(shortened(utf8::encode(trimmed(single)), download_name_limit, download_name_bytes));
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
    // A sanitised name starts with a character that is no dot or blank, and an extension is a few
    // bytes: the name always keeps its start.
    auto named = with_tail(name, extension);
    return named.empty() ? name : named;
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
    std::string_view whole = file_name;
    std::string_view stem = dot == std::string::npos || dot == 0 ? whole : whole.substr(0, dot);
    std::string_view extension = whole.substr(stem.size());
    for (int number = 2;; ++number) {
        std::string mark = " (" + std::to_string(number) + ")";
        // The number goes before the extension, and the stem gives way to it when the name is at its
        // limit; an extension that leaves the stem no room is no extension here, and the number
        // follows the whole name, cut where it must.
        auto numbered = with_tail(stem, mark + std::string(extension));
        if (numbered.empty())
            numbered = with_tail(whole, mark);
        // Only a name of dots and blanks has nothing left to number: one a sanitiser never makes.
        if (numbered.empty())
            numbered = "download" + mark;
        auto path = folder / numbered;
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

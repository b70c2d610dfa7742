#include "storage/file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <type_traits>

namespace {

std::error_code last_error()
{
    return { errno, std::system_category() };
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so that a failing close (a deferred write error) can be reported.
    int close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

}

namespace {

// Asks the system to back the fresh buffer `data` (not written yet) with large pages where it can:
// taking a 20 MiB buffer in 4 KiB pages, one fault each, costs more than reading the file into it.
void ask_for_large_pages(void* data, std::size_t size)
{
    constexpr std::uintptr_t large_page = 2 * 1024 * 1024;
    auto const begin = (reinterpret_cast<std::uintptr_t>(data) + large_page - 1) & ~(large_page - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(large_page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reads the whole file into `bytes` (a container whose growth leaves its new bytes unwritten).
template<typename Bytes>
FileRead<Bytes> read_whole_file_into(std::filesystem::path const& file, std::size_t max_bytes)
{
    // Only a missing file means nothing is stored: any other failure leaves what the file holds
    // unknown, and a caller that took it for nothing would write over it or remove it.
    FileDescriptor fd { ::open(file.c_str(), O_RDONLY | O_CLOEXEC) };
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::optional<Bytes>();
        return std::unexpected(last_error());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // A file over the limit is refused by its size, before any of it is in memory.
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return std::optional<Bytes>();
    // Read straight into a buffer of the file's size. One byte more is asked for so that a file that
    // grew past its size since the look is seen and refused, rather than read without bound.
    Bytes bytes;
    std::size_t const room = static_cast<std::size_t>(info.st_size) + 1;
    int failed = 0;
    std::size_t done = 0;
    auto fill = [&](auto* data) {
        while (done < room) {
            ssize_t got = ::read(fd.get(), data + done, room - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failed = errno;
                break;
            }
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
    };
    if constexpr (std::is_same_v<Bytes, std::string>) {
        bytes.resize_and_overwrite(room, [&](char* data, std::size_t) {
            ask_for_large_pages(data, room);
            fill(data);
            return done;
        });
    } else {
        bytes.resize(room);
        fill(bytes.data());
        bytes.resize(done);
    }
    if (failed != 0)
        return std::unexpected(std::error_code(failed, std::system_category()));
    if (done > max_bytes)
        return std::optional<Bytes>();
    return std::optional<Bytes>(std::move(bytes));
}

// Flushes the folder of `file`, where its name (a rename's or a removal's) lives.
Result<void> sync_folder_of(std::filesystem::path const& file)
{
    auto folder = file.parent_path();
    FileDescriptor folder_fd { ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (folder_fd.get() < 0 || ::fsync(folder_fd.get()) != 0)
        return std::unexpected(AppError::io_error(last_error()));
    return {};
}

} // namespace

FileRead<ByteBuffer> read_whole_file(std::filesystem::path const& file, std::size_t max_bytes)
{
    return read_whole_file_into<ByteBuffer>(file, max_bytes);
}

FileRead<std::string> read_whole_file_text(std::filesystem::path const& file, std::size_t max_bytes)
{
    return read_whole_file_into<std::string>(file, max_bytes);
}

Result<void> remove_file(std::filesystem::path const& file)
{
    if (::unlink(file.c_str()) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(AppError::io_error(last_error()));
    }
    // Without this flush a power loss could bring the removed file back: a queue already sent would
    // then be sent again.
    return sync_folder_of(file);
}

Result<void> replace_file(std::filesystem::path const& file, std::filesystem::path const& temporary, std::span<std::uint8_t const> bytes)
{
    std::span<std::uint8_t const> const parts[] = { bytes };
    return replace_file(file, temporary, parts);
}

Result<void> replace_file(std::filesystem::path const& file, std::filesystem::path const& temporary, std::span<std::span<std::uint8_t const> const> parts)
{
    // Sealed files hold private data, so they are readable by this user only.
    FileDescriptor fd { ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) };
    if (fd.get() < 0)
        return std::unexpected(AppError::io_error(last_error()));
    // A write that cannot be finished (a full disk) takes its part-written temporary file away with it:
    // it would only hold room the next write needs. The old file is not touched.
    auto give_up = [&](std::error_code error) {
        if (fd.get() >= 0)
            (void)fd.close();
        (void)::unlink(temporary.c_str());
        return std::unexpected(AppError::io_error(error));
    };
    for (auto bytes : parts) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                return give_up(last_error());
            done += static_cast<std::size_t>(wrote);
        }
    }
    // Without this flush a crash after the rename could leave a renamed but empty or partial file.
    if (::fsync(fd.get()) != 0)
        return give_up(last_error());
    if (fd.close() != 0)
        return give_up(last_error());
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return give_up(last_error());
    // The rename itself lives in the folder; flush it too so the new name survives a crash.
    // The file is already in place, so a failure here is not reported.
    (void)sync_folder_of(file);
    return {};
}

std::expected<std::vector<ListedEntry>, std::error_code> list_folder(std::filesystem::path const& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> listing { ::opendir(folder.c_str()), ::closedir };
    if (!listing)
        return std::unexpected(last_error());
    // A read error is one entry that could not be read; the listing goes on past it. The same error
    // again and again means the folder cannot be read further, and the listing ends there.
    constexpr int errors_in_a_row_that_end_it = 3;
    std::vector<ListedEntry> entries;
    int errors_in_a_row = 0;
    while (errors_in_a_row < errors_in_a_row_that_end_it) {
        errno = 0;
        dirent const* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno == 0)
                break;
            entries.push_back(std::unexpected(last_error()));
            ++errors_in_a_row;
            continue;
        }
        errors_in_a_row = 0;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back(std::string(entry->d_name));
    }
    return entries;
}

bool is_valid_utf8(std::span<std::uint8_t const> text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Documents are mostly ASCII: eight bytes without a high bit are passed in one step.
        if (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        std::uint8_t lead = text[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            std::uint8_t next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        i += length;
    }
    return true;
}

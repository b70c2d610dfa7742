#include "os/update_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace {

AppError system_error(std::string_view what)
{
    int code = errno;
    return AppError::os_error(std::string(what) + ": " + std::generic_category().message(code));
}

// The new file's name for `program` before mkostemp fills in its six letters and digits.
std::string replacement_prefix(std::filesystem::path const& program)
{
    return "." + program.filename().string() + ".update-";
}

constexpr std::string_view mkostemp_filler = "XXXXXX";

bool is_replacement_name(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + mkostemp_filler.size() || !name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    return std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Removes the regular files of the program's folder (not below it) named as a replacement's new
// file. Nothing else is touched: not a link, a folder or any other name.
void remove_stale_replacements(std::filesystem::path const& program)
{
    int folder = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    std::string const prefix = replacement_prefix(program);
    while (dirent* entry = ::readdir(listing)) {
        struct stat status {};
        if (is_replacement_name(entry->d_name, prefix) && ::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

Result<ProgramReplacement> ProgramReplacement::begin(std::filesystem::path const& program)
{
    struct stat current {};
    if (::stat(program.c_str(), &current) != 0)
        return std::unexpected(system_error("cannot read the installed program"));
    if (!S_ISREG(current.st_mode))
        return std::unexpected(AppError::os_error("the installed program is not a regular file"));
    // A dot name in the same folder: the rename stays on one file system, and a launcher listing the
    // folder does not offer the half-written file.
    remove_stale_replacements(program);
    std::string pattern = (program.parent_path() / (replacement_prefix(program) + std::string(mkostemp_filler))).string();
    int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return std::unexpected(system_error("cannot make the new program's file"));
    return ProgramReplacement(program, pattern, descriptor, current.st_mode & 07777);
}

ProgramReplacement::ProgramReplacement(std::filesystem::path program, std::filesystem::path temporary, int descriptor, unsigned mode)
    : m_program(std::move(program))
    , m_temporary(std::move(temporary))
    , m_descriptor(descriptor)
    , m_mode(mode)
{
}

ProgramReplacement::ProgramReplacement(ProgramReplacement&& other) noexcept
    : m_program(std::move(other.m_program))
    , m_temporary(std::move(other.m_temporary))
    , m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_mode(other.m_mode)
    , m_committed(std::exchange(other.m_committed, true))
{
}

ProgramReplacement::~ProgramReplacement()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (!m_committed)
        ::unlink(m_temporary.c_str());
}

Result<void> ProgramReplacement::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(m_descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return std::unexpected(system_error("cannot write the new program"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<std::string> ProgramReplacement::read_back() const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        return std::unexpected(system_error("cannot read the new program back"));
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t got = ::pread(m_descriptor, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::unexpected(system_error("cannot read the new program back"));
        at += static_cast<std::size_t>(got);
    }
    return bytes;
}

Result<void> ProgramReplacement::commit()
{
    if (::fchmod(m_descriptor, m_mode) != 0)
        return std::unexpected(system_error("cannot give the new program its permissions"));
    if (::fsync(m_descriptor) != 0)
        return std::unexpected(system_error("cannot make the new program durable"));
    // A file still open for writing cannot be started (ETXTBSY), and a restart starts it next.
    ::close(std::exchange(m_descriptor, -1));
    if (::rename(m_temporary.c_str(), m_program.c_str()) != 0)
        return std::unexpected(system_error("cannot put the new program in place"));
    m_committed = true;
    // The rename itself lasts only once the folder's entry is on disk.
    int folder = ::open(m_program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

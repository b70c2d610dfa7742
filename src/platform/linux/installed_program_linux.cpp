#include "platform/installed_program.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

std::optional<std::filesystem::path> running_program_path()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || std::string_view(program.native()).ends_with(" (deleted)"))
        return std::nullopt;
    return program;
}

bool can_replace_program(std::filesystem::path const& program)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(program, error) || error)
        return false;
    // A new file is made beside the program and renamed over it: the folder must take both.
    return ::access(program.parent_path().c_str(), W_OK | X_OK) == 0;
}

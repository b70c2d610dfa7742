#include "platform/start_at_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace {

// The user's config folder as the XDG base directories give it; a relative value is ignored.
std::optional<std::filesystem::path> config_home()
{
    if (char const* given = std::getenv("XDG_CONFIG_HOME"); given && *given == '/')
        return std::filesystem::path(given);
    if (char const* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Whether an entry's text keeps it from starting: Hidden=true, or the switch GNOME's session
// settings write (X-GNOME-Autostart-enabled=false), in the main group.
bool entry_is_switched_off(std::string const& text)
{
    std::istringstream lines(text);
    std::string line;
    bool main_group = false;
    bool off = false;
    while (std::getline(lines, line)) {
        std::string_view view = trim(line);
        if (view.starts_with('[')) {
            main_group = view == "[Desktop Entry]";
            continue;
        }
        auto equals = view.find('=');
        if (!main_group || equals == std::string_view::npos)
            continue;
        std::string_view key = trim(view.substr(0, equals));
        std::string_view value = trim(view.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            off = true;
    }
    return off;
}

// One argument of an Exec line: as it is when it holds only plain characters, else in double quotes,
// inside which ", `, $ and \ take a backslash.
std::string exec_argument(std::string_view text)
{
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string_view("/._-+,:@").find(c) != std::string_view::npos;
    };
    if (std::all_of(text.begin(), text.end(), plain))
        return std::string(text);
    std::string argument = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            argument += '\\';
        argument += c;
    }
    return argument + '"';
}

AppError file_error(std::string_view what, std::filesystem::path const& path, std::error_code error)
{
    return AppError::os_error(std::string(what) + " " + path.string() + ": " + error.message());
}

class AutostartEntry final : public StartAtLogin {
public:
    AutostartEntry(std::string app_id, std::string name, std::string window_class, std::filesystem::path program)
        : m_name(std::move(name))
        , m_window_class(std::move(window_class))
        , m_program(std::move(program))
    {
        if (auto home = config_home())
            m_file = *home / "autostart" / (app_id + ".desktop");
    }

    Result<bool> is_enabled() override
    {
        if (!m_file)
            return std::unexpected(no_folder());
        std::error_code error;
        bool exists = std::filesystem::exists(*m_file, error);
        if (error)
            return std::unexpected(file_error("cannot read", *m_file, error));
        if (!exists)
            return false;
        std::ifstream file(*m_file, std::ios::binary);
        if (!file)
            return std::unexpected(file_error("cannot read", *m_file, std::make_error_code(std::errc::io_error)));
        std::ostringstream text;
        text << file.rdbuf();
        return !entry_is_switched_off(text.str());
    }

    Result<void> enable() override
    {
        if (!m_file)
            return std::unexpected(no_folder());
        auto exec = desktop_exec_value(m_program);
        if (!exec)
            return std::unexpected(AppError::os_error("the program's path cannot be written into a desktop entry"));
        std::string text = "[Desktop Entry]\nType=Application\nName=" + m_name + "\nExec=" + *exec
            + "\nTerminal=false\nStartupWMClass=" + m_window_class + "\nX-GNOME-Autostart-enabled=true\n";
        std::error_code error;
        std::filesystem::create_directories(m_file->parent_path(), error);
        if (error)
            return std::unexpected(file_error("cannot make", m_file->parent_path(), error));
        // Written beside the entry and renamed over it, so the session never reads half an entry.
        std::string temporary = m_file->string() + ".XXXXXX";
        int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (descriptor < 0)
            return std::unexpected(file_error("cannot write", *m_file, std::error_code(errno, std::generic_category())));
        bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size())
            && ::fchmod(descriptor, 0644) == 0 && ::fsync(descriptor) == 0;
        int write_error = errno;
        ::close(descriptor);
        if (written && ::rename(temporary.c_str(), m_file->c_str()) != 0) {
            written = false;
            write_error = errno;
        }
        if (!written) {
            ::unlink(temporary.c_str());
            return std::unexpected(file_error("cannot write", *m_file, std::error_code(write_error, std::generic_category())));
        }
        return {};
    }

    Result<void> disable() override
    {
        if (!m_file)
            return std::unexpected(no_folder());
        std::error_code error;
        std::filesystem::remove(*m_file, error);
        if (error)
            return std::unexpected(file_error("cannot remove", *m_file, error));
        return {};
    }

private:
    static AppError no_folder() { return AppError::os_error("neither XDG_CONFIG_HOME nor HOME names a folder"); }

    std::string m_name;
    std::string m_window_class;
    std::filesystem::path m_program;
    std::optional<std::filesystem::path> m_file;
};

} // namespace

std::unique_ptr<StartAtLogin> make_autostart_entry(std::string app_id, std::string name, std::string window_class, std::filesystem::path program)
{
    return std::make_unique<AutostartEntry>(std::move(app_id), std::move(name), std::move(window_class), std::move(program));
}

std::optional<std::string> desktop_exec_value(std::filesystem::path const& program)
{
    std::string const& path = program.native();
    if (path.empty() || path.find_first_of("\n\r\t") != std::string::npos)
        return std::nullopt;
    std::string line = exec_argument(path);
    // GLib looks for an entry's program before it reads "%%" as "%", so it would not find a program
    // whose path holds "%" and would not load the entry. Such a program is started by the shell,
    // which is handed its path as "$0".
    if (path.find('%') != std::string::npos)
        line = "/bin/sh -c " + exec_argument("exec \"$0\"") + " " + line;
    std::string value;
    for (char c : line) {
        // "%" begins a field code, so a literal one is doubled; the value is a desktop-entry string,
        // whose own escape doubles every backslash.
        if (c == '%')
            value += '%';
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

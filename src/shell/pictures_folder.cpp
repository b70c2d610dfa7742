#include "shell/pictures_folder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pictures_key = "XDG_PICTURES_DIR";
// More than any user-dirs.dirs holds; a larger file is not read.
constexpr std::streamsize user_dirs_limit = 64 * 1024;

bool is_folder(fs::path const& path)
{
    std::error_code error;
    return path.is_absolute() && fs::is_directory(path, error);
}

// The value of one shell assignment as the shell reads it: double-quoted (where a backslash keeps
// the next of " \ $ ` as it is), single-quoted, or bare. None for an unfinished quote.
std::optional<std::string> shell_word(std::string_view text)
{
    std::string word;
    std::size_t at = 0;
    while (at < text.size()) {
        char const c = text[at];
        if (c == ' ' || c == '\t' || c == '#')
            break;
        if (c == '"') {
            std::size_t end = at + 1;
            for (; end < text.size() && text[end] != '"'; ++end) {
                if (text[end] == '\\' && end + 1 < text.size() && std::string_view("\"\\$`").find(text[end + 1]) != std::string_view::npos)
                    ++end;
                word += text[end];
            }
            if (end >= text.size())
                return std::nullopt;
            at = end + 1;
        } else if (c == '\'') {
            std::size_t const end = text.find('\'', at + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            word += text.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            if (c == '\\' && at + 1 < text.size())
                ++at;
            word += text[at];
            ++at;
        }
    }
    return word;
}

// The word with a leading `$HOME` or `${HOME}` made the home folder. Any other expansion is left as
// it is, which makes no absolute path.
std::string with_home(std::string const& word, fs::path const& home)
{
    for (std::string_view const name : { std::string_view("$HOME"), std::string_view("${HOME}") }) {
        if (word.starts_with(name) && (word.size() == name.size() || word[name.size()] == '/'))
            return home.string() + word.substr(name.size());
    }
    return word;
}

} // namespace

std::optional<std::string> process_environment(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> pictures_dir_in_user_dirs(std::string_view text, fs::path const& home)
{
    std::optional<fs::path> found;
    std::istringstream lines { std::string(text) };
    for (std::string line; std::getline(lines, line);) {
        std::string_view rest = line;
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (rest.starts_with("export "))
            rest.remove_prefix(7);
        if (!rest.starts_with(pictures_key) || rest.substr(pictures_key.size()).substr(0, 1) != "=")
            continue;
        auto word = shell_word(rest.substr(pictures_key.size() + 1));
        if (!word)
            continue;
        // As in the shell, a later assignment stands for an earlier one.
        fs::path const path = with_home(*word, home);
        found = path.is_absolute() ? std::optional(path.lexically_normal()) : std::nullopt;
    }
    return found;
}

fs::path pictures_folder(EnvironmentLookup const& environment)
{
    auto const home_text = environment("HOME");
    fs::path const home = home_text && fs::path(*home_text).is_absolute() ? fs::path(*home_text) : fs::path("/");
    if (auto const named = environment(pictures_key.data()); named && is_folder(*named))
        return fs::path(*named).lexically_normal();
    auto const config_text = environment("XDG_CONFIG_HOME");
    fs::path const config = config_text && fs::path(*config_text).is_absolute() ? fs::path(*config_text) : home / ".config";
    std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
    std::string text(user_dirs_limit + 1, '\0');
    file.read(text.data(), user_dirs_limit + 1);
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (text.size() <= static_cast<std::size_t>(user_dirs_limit)) {
        if (auto const listed = pictures_dir_in_user_dirs(text, home); listed && is_folder(*listed))
            return *listed;
    }
    return home;
}

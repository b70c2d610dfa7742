#pragma once

// Downloads a page starts (Save As… of a picture, the exported history) are saved by the shell into
// the user's download folder under a name it makes safe; a page never chooses where a file goes.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

class QWebEngineProfile;

// The longest file name a download is saved under, in characters.
inline constexpr std::size_t download_name_limit = 100;

// A file name safe to save under: no path separators or "..", no control characters, no leading
// dot or blank, at most `download_name_limit` characters (whole UTF-8 characters); "download" when
// nothing is left.
std::string sanitize_download_name(std::string_view name);

// The file name extension (".png") of a content type the pages download, or empty for one unknown.
std::string_view extension_for_content_type(std::string_view content_type);

// The sanitised name with the content type's extension when it does not end in it already, still
// within the limit.
std::string download_file_name(std::string_view suggested, std::string_view content_type);

// The path in `folder` to save `file_name` under: the name itself, or "name (2).ext", "name (3).ext"…
// when a file of that name exists or `taken` holds it.
std::filesystem::path unique_download_path(std::filesystem::path const& folder, std::string const& file_name,
    std::set<std::filesystem::path> const& taken = {});

// The user's download folder (XDG), created when missing.
std::filesystem::path download_folder();

// Saves every download the profile's pages start as above; `saved` hears each finished file.
void handle_downloads(QWebEngineProfile* profile, std::function<void(std::filesystem::path const&)> saved = {});

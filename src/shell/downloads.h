#pragma once

// Downloads a page starts (Save As… of a picture) are saved by the shell into the user's download
// folder under a name it makes safe; a page never chooses where a file goes.

#include "storage/downloads.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWebEngineProfile;
class QWebEnginePage;

// The user's download folder (XDG), created when missing.
std::filesystem::path download_folder();

// How one download of a page ended: the file it was saved as, or why it was not saved.
struct DownloadEnd {
    QWebEnginePage* page = nullptr; // the page that started it; null when it has gone
    std::string name;               // the file name it was (to be) saved under
    std::optional<std::filesystem::path> saved;
    std::string failure; // the web engine's reason, when not saved
};

// Saves every download the profile's pages start as above; `ended` hears how each one ended.
void handle_downloads(QWebEngineProfile* profile, std::function<void(DownloadEnd const&)> ended = {});

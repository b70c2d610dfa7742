#pragma once

// The command `export_history`: the service's export of the user's conversations, fetched with this
// computer's session and saved into the download folder. The page gets the saved file's name and
// path; the token and the bytes never pass through it.

#include "error.h"
#include "net/vorn.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace limits {
// The time-out of the export, head and body together.
constexpr std::chrono::milliseconds export_timeout { 120'000 };
// The largest export that is saved.
constexpr std::uint64_t export_bytes = 256ull * 1024 * 1024;
}

// The service path of the export, below "/api/messenger".
inline constexpr std::string_view export_path = "/export";
// The name the export is saved under when the service suggests none.
inline constexpr std::string_view export_fallback_name = "vorn-chat-history";

// The limits of one export; tests pass smaller ones.
struct ExportLimits {
    std::chrono::milliseconds timeout = limits::export_timeout;
    std::uint64_t max_bytes = limits::export_bytes;
};

// A file saved into the download folder.
struct SavedFile {
    std::string name;
    std::filesystem::path path;
};

// As the pages read it: {"name": …, "path": …}.
nlohmann::json saved_file_json(SavedFile const& file);

// The file name a Content-Disposition header suggests ("filename*" in UTF-8 before "filename"), as
// given, not yet made safe; none when it names none.
std::optional<std::string> disposition_file_name(std::string_view header);

// GETs the export with the session and saves it into `folder` under the service's suggested name
// (made safe, numbered instead of replacing a file). Fails with `unauthorized` (no session, or the
// service ended it: a 401 to the current token signs this computer out), `network` (no answer, a
// status other than 200, an export over `max_bytes`, or one cut off), `os` (the folder cannot be
// written, or a rotated token cannot be kept) or `refused` "path"; a failure leaves no file behind.
boost::asio::awaitable<Result<SavedFile>> export_history(std::shared_ptr<ApiClient> client, std::filesystem::path folder,
    ExportLimits limits = {});

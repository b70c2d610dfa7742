#pragma once

// The update task: at start and every six hours it asks the service's release manifest for a newer
// program, downloads it, checks its signature and puts it in the place of the installed program,
// then tells the pages with "update-ready" and checks no more.

#include "contract/event_table.h"
#include "error.h"
#include "net/http.h"
#include "os/update_signature.h"
#include "os/update_version.h"
#include "util/runtime.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace limits {
// Between the end of one attempt and the start of the next.
constexpr std::chrono::seconds update_period { 21'600 };
// How long the manifest may take, how long the release host may take to answer the download's
// request, and how long the download may then go without a byte.
constexpr std::chrono::seconds manifest_timeout { 60 };
constexpr std::chrono::seconds download_answer { 60 };
constexpr std::chrono::seconds download_silence { 60 };
constexpr std::size_t manifest_size = 1024 * 1024;
constexpr std::uint64_t release_file_size = 1024ull * 1024 * 1024;
}

// This program's entry among the manifest's platforms.
inline constexpr std::string_view update_platform = "linux-x86_64";

// What the update task needs to know.
struct UpdateSettings {
    std::string endpoint;          // the release manifest's URL
    SignerKey key;                 // the key releases must be signed with
    ReleaseVersion running;        // this program's version
    std::filesystem::path program; // the installed program that an update replaces
    // How long a download waits for the release host's answer and for each piece of the file after it.
    std::chrono::milliseconds download_answer = limits::download_answer;
    std::chrono::milliseconds download_silence = limits::download_silence;
};

// The release a manifest offers for one platform.
struct OfferedRelease {
    std::string version_text;
    ReleaseVersion version;
    std::string url;
    std::string signature;
};

// Reads a release manifest: "version", and "url" and "signature" from the entry of `platform` in
// "platforms" or, without "platforms", at the top level.
Result<OfferedRelease> parse_release_manifest(std::string_view body, std::string_view platform);

// One attempt: answers the version it verified and installed, none when no release is to be
// installed, or what failed (the installed program is then the one that was there).
asio::awaitable<Result<std::optional<std::string>>> update_attempt(HttpClient& http, UpdateSettings const& settings);

// The settings of the update task, or none when no task is to run: the key is empty or white space,
// or this user may not replace `program`. A key or version that does not parse is an error.
Result<std::optional<UpdateSettings>> update_settings_for(std::string_view key_text, std::string endpoint,
    std::string_view running_version, std::optional<std::filesystem::path> program);

// Waits the period between attempts; tests pass their own clock.
using UpdateSleep = std::function<asio::awaitable<void>(std::chrono::seconds)>;
UpdateSleep steady_update_sleep();

// Attempts at once and then after every period until one attempt installs a release; then emits
// "update-ready" with that release's version and ends. `http` must outlive the task.
asio::awaitable<void> update_task(HttpClient& http, UpdateSettings settings, TypedEvents events, UpdateSleep sleep);

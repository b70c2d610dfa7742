/*
 * Checks the service for a newer release and, when there is one, downloads it into a replacement
 * of the running program, verifies its signature and commits it. `update_task` repeats
 * `update_attempt` until one installs a release. `update_attempt` fetches and parses the manifest,
 * compares the versions, parses the signature, begins a `ProgramReplacement`, streams the file
 * into it through `download_verified` and commits only after verification succeeds.
 * `update_settings_for` decides up front whether updating applies at all. The pause between
 * attempts is an injected `UpdateSleep`, so something other than `steady_update_sleep` can drive
 * the loop.
 */
#include "os/update.h"

#include "os/update_install.h"
#include "platform/installed_program.h"
#include "util/json_read.h"

#include <boost/asio/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include <span>

using json = nlohmann::json;

namespace {

// Every manifest fault is a refusal whose text starts the same way, e.g. "the release manifest has
// no version".
AppError manifest_error(std::string_view what)
{
    return AppError::refused_error("the release manifest " + std::string(what));
}

// Answers none both when the field is absent and when it is not a string, so a number under "url"
// counts as a missing url.
std::optional<std::string> string_field(json const& object, char const* name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

asio::awaitable<Result<std::optional<OfferedRelease>>> fetch_manifest(HttpClient& http, std::string const& endpoint)
{
    HttpRequest request { .url = endpoint, .headers = { { "Accept", "application/json" } }, .timeout = limits::manifest_timeout };
    auto response = co_await http.send(std::move(request));
    if (!response)
        co_return std::unexpected(response.error());
    // The service answers 204 while it offers no release.
    if (response->status() == 204)
        co_return std::nullopt;
    // 204 was taken above, so only statuses outside 200–299 reach this error.
    if (response->status() < 200 || response->status() > 299)
        co_return std::unexpected(AppError::network_error("Manifest request failed with status: " + std::to_string(response->status())));
    auto body = co_await response->read_body(limits::manifest_size);
    if (!body)
        co_return std::unexpected(body.error());
    auto offered = parse_release_manifest(*body, update_platform);
    if (!offered)
        co_return std::unexpected(offered.error());
    co_return std::move(*offered);
}

// Downloads the release into `replacement`, checking its signature on the way.
asio::awaitable<Result<void>> download_verified(HttpClient& http, OfferedRelease const& offered, UpdateSettings const& settings,
    ReleaseSignature const& signature, ProgramReplacement& replacement)
{
    // The whole download has no limit (a release is large and a line may be slow), but each wait has:
    // a host that takes the request and never answers would otherwise hold the task, and with it every
    // later check, until the application ends.
    HttpRequest request { .url = offered.url, .headers = { { "Accept", "application/octet-stream" } } };
    // `within` bounds only the wait for the response to `send` with `settings.download_answer`;
    // the body's chunks are bounded separately below.
    auto response = co_await within(settings.download_answer, AppError::network_error("the release host did not answer"), http.send(std::move(request)));
    if (!response)
        co_return std::unexpected(response.error());
    if (response->status() < 200 || response->status() > 299)
        co_return std::unexpected(AppError::network_error("Download request failed with status: " + std::to_string(response->status())));
    Blake2b hash;
    std::uint64_t received = 0;
    while (true) {
        // Each chunk gets its own `download_silence` limit; an empty chunk result means the body
        // has ended.
        auto chunk = co_await within(settings.download_silence, AppError::network_error("the download stalled"), response->next_chunk());
        if (!chunk)
            co_return std::unexpected(chunk.error());
        if (!*chunk)
            break;
        // The count grows before the write, so a chunk that would cross `release_file_size` is
        // refused without being written.
        received += (*chunk)->size();
        if (received > limits::release_file_size)
            co_return std::unexpected(AppError::refused_error("the release file is too big"));
        if (auto written = replacement.write(**chunk); !written)
            co_return std::unexpected(written.error());
        hash.update(**chunk);
    }
    // Checked only when the response gave a length; a body without one is taken as complete.
    if (auto length = response->content_length(); length && *length != received)
        co_return std::unexpected(AppError::network_error("the download ended early"));
    // A prehashed signature is checked against the BLAKE2b digest built while streaming; otherwise
    // the whole file is read back from the replacement and verified over its bytes.
    if (signature.prehashed)
        co_return verify_release_digest(settings.key, signature, hash.finish());
    auto bytes = replacement.read_back();
    if (!bytes)
        co_return std::unexpected(bytes.error());
    co_return verify_release(settings.key, signature, std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size()));
}

} // namespace

Result<OfferedRelease> parse_release_manifest(std::string_view body, std::string_view platform)
{
    auto read = parse_json_lenient(body);
    // Only a document nested too deeply keeps its reader's message; every other parse failure and
    // every non-object gets the same "is not a JSON object".
    if (!read && read.error().reason == JsonReadError::Reason::too_deep)
        return std::unexpected(manifest_error("is refused: " + read.error().message));
    if (!read || !read->is_object())
        return std::unexpected(manifest_error("is not a JSON object"));
    json const& manifest = *read;
    OfferedRelease offered;
    auto version = string_field(manifest, "version");
    if (!version)
        return std::unexpected(manifest_error("has no version"));
    auto parsed = parse_release_version(*version);
    if (!parsed)
        return std::unexpected(manifest_error("names the version " + *version + ", which is not a semantic version"));
    offered.version_text = *version;
    offered.version = std::move(*parsed);

    // Without "platforms", url and signature are read from the top level; with it, only the entry
    // named `platform` is used, and a missing entry is an error rather than a fall-back to the top
    // level.
    json const* entry = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object())
            return std::unexpected(manifest_error("has platforms that are not an object"));
        auto found = platforms->find(std::string(platform));
        if (found == platforms->end() || !found->is_object())
            return std::unexpected(manifest_error("has no entry for " + std::string(platform)));
        entry = &*found;
    }
    auto url = string_field(*entry, "url");
    auto signature = string_field(*entry, "signature");
    // An empty url or signature counts as missing.
    if (!url || url->empty() || !signature || signature->empty())
        return std::unexpected(manifest_error("gives no url and signature"));
    offered.url = std::move(*url);
    offered.signature = std::move(*signature);
    return offered;
}

asio::awaitable<Result<std::optional<std::string>>> update_attempt(HttpClient& http, UpdateSettings const& settings)
{
    auto offered = co_await fetch_manifest(http, settings.endpoint);
    if (!offered)
        co_return std::unexpected(offered.error());
    // No release offered, or `version_differs` finds no difference from the running version: the
    // attempt succeeds with nothing to announce.
    if (!*offered || !version_differs(settings.running, (*offered)->version))
        co_return std::nullopt;
    OfferedRelease const& release = **offered;
    auto signature = parse_release_signature(release.signature);
    if (!signature)
        co_return std::unexpected(signature.error());
    auto replacement = ProgramReplacement::begin(settings.program);
    if (!replacement)
        co_return std::unexpected(replacement.error());
    // The replacement is committed only after the download and its verification both succeed.
    if (auto downloaded = co_await download_verified(http, release, settings, *signature, *replacement); !downloaded)
        co_return std::unexpected(downloaded.error());
    if (auto committed = replacement->commit(); !committed)
        co_return std::unexpected(committed.error());
    // The version is answered as the manifest wrote it, not as it was parsed.
    co_return release.version_text;
}

Result<std::optional<UpdateSettings>> update_settings_for(std::string_view key_text, std::string endpoint,
    std::string_view running_version, std::optional<std::filesystem::path> program)
{
    // A key that is empty or only whitespace turns updating off without an error.
    if (key_text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos)
        return std::nullopt;
    // A copy installed where this user cannot write (a system folder) is updated by whoever installed it.
    if (!program || !can_replace_program(*program))
        return std::nullopt;
    // The key is parsed only after the program check, so a malformed key on a copy this user
    // cannot replace goes unreported.
    auto key = parse_signer_key(key_text);
    if (!key)
        return std::unexpected(key.error());
    auto running = parse_release_version(running_version);
    if (!running)
        return std::unexpected(AppError::refused_error("the running version is not a semantic version"));
    return UpdateSettings { std::move(endpoint), *key, std::move(*running), std::move(*program) };
}

UpdateSleep steady_update_sleep()
{
    return [](std::chrono::seconds period) -> asio::awaitable<void> {
        asio::steady_timer timer { co_await asio::this_coro::executor, period };
        // `as_tuple` keeps a cancelled wait from throwing; the sleep just ends early.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
}

asio::awaitable<void> update_task(HttpClient& http, UpdateSettings settings, TypedEvents events, UpdateSleep sleep)
{
    while (true) {
        // A failed attempt is dropped without a word; the next one starts from the beginning.
        auto outcome = co_await update_attempt(http, settings);
        // A failure and an attempt that found nothing both lead to the sleep below.
        if (outcome && *outcome) {
            // The version announced is the one this attempt verified and installed.
            events.emit(UpdateReady { **outcome });
            co_return;
        }
        co_await sleep(limits::update_period);
        // Checked after each sleep: a cancellation that cut the sleep short ends the loop before
        // another attempt starts.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return;
    }
}

/*
 * Turns the configuration JSON and the compressed asset table produced at build time into an
 * AppContext, then serves the app's pages from it. generate_context reads the whole configuration
 * in one pass and turns any missing key or wrong type into an error message. The PermissionTable
 * it fills decides, by glob patterns on window labels, which windows may run which command.
 * serve_app_path finds a path in the AssetTable, which decompresses on every request, and for HTML
 * pages inserts a Content-Security-Policy meta element that page_policy builds from the configured
 * policy and the script hashes.
 */
#include "shell/context.h"

#include "util/verify.h"

#include <brotli/decode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

using json = nlohmann::json;

// Accepts exactly three dot-separated decimal numbers with nothing else. "1.2.3" passes, while
// "1.2", "1.2.3-beta", "01.2.3" and " 1.2.3" fail.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    // The three parts are filled in order through these pointers.
    int* parts[] = { &version.major, &version.minor, &version.patch };
    char const* at = text.data();
    char const* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        // A digit is required first because from_chars for int would also take a leading minus
        // sign.
        if (at == end || *at < '0' || *at > '9')
            return std::nullopt;
        // Leading zeros are not allowed in a semantic version, except for "0" itself.
        if (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9')
            return std::nullopt;
        // This also fails when a number is too large for an int.
        auto [next, error] = std::from_chars(at, end, *parts[i]);
        if (error != std::errc())
            return std::nullopt;
        at = next;
        if (i < 2) {
            if (at == end || *at != '.')
                return std::nullopt;
            ++at;
        }
    }
    // Any trailing text, such as a pre-release or build suffix, is rejected.
    if (at != end)
        return std::nullopt;
    return version;
}

GlobPattern::GlobPattern(std::string pattern)
    : m_pattern(std::move(pattern))
{
}

// A '*' matches any run of characters, including none, and every other character matches only
// itself. For example, "chat-*" matches "chat-" and "chat-7" but not "chat".
bool GlobPattern::matches(std::string_view label) const
{
    // Iterative wildcard match with back-tracking to the last "*".
    std::size_t p = 0, s = 0, star = std::string::npos, mark = 0;
    std::string_view pattern = m_pattern;
    while (s < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star and the label position it began at are remembered, and the star first tries
            // to match nothing.
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == label[s]) {
            ++p;
            ++s;
        } else if (star != std::string::npos) {
            // On a mismatch, the last star takes one more character and matching resumes just
            // after it. For "*b" against "ab", the star first takes nothing, 'b' fails against
            // 'a', then the star takes "a" and 'b' matches.
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty remainder, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A command may be allowed several times. Each call adds another group of patterns, and a match in
// any group is enough.
void PermissionTable::allow(std::string command, std::vector<GlobPattern> windows)
{
    m_entries[std::move(command)].push_back(std::move(windows));
}

bool PermissionTable::allows(std::string_view command, std::string_view label, bool own_content) const
{
    // Content not from the application's own pages is refused before the table is consulted, and
    // an unknown command is refused after.
    if (!own_content)
        return false;
    auto found = m_entries.find(command);
    if (found == m_entries.end())
        return false;
    for (auto const& entry : found->second) {
        for (auto const& pattern : entry) {
            if (pattern.matches(label))
                return true;
        }
    }
    return false;
}

std::vector<std::string> PermissionTable::commands() const
{
    std::vector<std::string> names;
    // Each command is listed once, however many pattern groups it has.
    for (auto const& [name, entries] : m_entries)
        names.push_back(name);
    return names;
}

// The index stores pointers into the view's entry array, not copies, so that array must stay alive
// as long as this table.
AssetTable::AssetTable(AssetTableView view)
{
    for (std::size_t i = 0; i < view.count; ++i)
        m_index.emplace(view.entries[i].key, &view.entries[i]);
}

// Each call decompresses the asset again into a new string, so repeated requests pay the cost each
// time.
std::optional<std::string> AssetTable::get(std::string_view key) const
{
    auto found = m_index.find(std::string(key));
    if (found == m_index.end())
        return std::nullopt;
    EmbeddedAsset const& asset = *found->second;
    // The buffer is sized from the recorded size; Brotli writes at most that many bytes and
    // reports the real count in size.
    std::string bytes(asset.size, '\0');
    std::size_t size = bytes.size();
    auto status = BrotliDecoderDecompress(asset.compressed.size, asset.compressed.data, &size,
        reinterpret_cast<uint8_t*>(bytes.data()));
    // The table and its sizes are produced together at build time; a mismatch is a broken build.
    VERIFY(status == BROTLI_DECODER_RESULT_SUCCESS && size == asset.size);
    return bytes;
}

namespace {

// A missing or null key falls back. A present value of the wrong type throws json::exception,
// which generate_context turns into its error message.
template<typename T>
T value_or(json const& object, char const* key, T fallback)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return fallback;
    return found->get<T>();
}

// The label and url are required. Every other field keeps WindowDefinition's default when absent,
// except title, which defaults to empty.
WindowDefinition parse_window(json const& w)
{
    WindowDefinition d;
    d.label = w.at("label").get<std::string>();
    d.url = w.at("url").get<std::string>();
    d.title = value_or<std::string>(w, "title", "");
    d.width = value_or(w, "width", d.width);
    d.height = value_or(w, "height", d.height);
    d.min_width = value_or(w, "minWidth", d.min_width);
    d.min_height = value_or(w, "minHeight", d.min_height);
    d.center = value_or(w, "center", d.center);
    d.decorations = value_or(w, "decorations", d.decorations);
    d.resizable = value_or(w, "resizable", d.resizable);
    d.maximizable = value_or(w, "maximizable", d.maximizable);
    d.minimizable = value_or(w, "minimizable", d.minimizable);
    d.closable = value_or(w, "closable", d.closable);
    d.visible = value_or(w, "visible", d.visible);
    d.focus = value_or(w, "focus", d.focus);
    d.always_on_top = value_or(w, "alwaysOnTop", d.always_on_top);
    d.skip_taskbar = value_or(w, "skipTaskbar", d.skip_taskbar);
    d.drag_drop_enabled = value_or(w, "dragDropEnabled", d.drag_drop_enabled);
    return d;
}

// Splits on single spaces and drops empty pieces, so "'self'  data:" gives two sources.
std::vector<std::string> split_sources(std::string_view text)
{
    std::vector<std::string> sources;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > at)
            sources.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return sources;
}

// Covers text placed inside a double-quoted attribute; single quotes pass through unchanged.
std::string html_attribute_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The policy without the directives the engine ignores in a meta element (and reports on the console
// for every page); the page responder can send only a meta element until the engine lets it set headers.
std::string meta_deliverable(std::string_view policy)
{
    // Directives must be separated by exactly "; ", and a directive's name is the text before its
    // first space. "default-src 'self'; frame-ancestors 'none'; img-src data:" keeps "default-src
    // 'self'; img-src data:".
    std::string kept;
    std::size_t at = 0;
    while (at < policy.size()) {
        auto end = policy.find("; ", at);
        std::string_view directive = policy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The last directive has no separator after it, so the position jumps to the end and the
        // loop stops.
        at = end == std::string_view::npos ? policy.size() : end + 2;
        std::string_view name = directive.substr(0, directive.find(' '));
        if (name == "frame-ancestors" || name == "report-uri" || name == "sandbox")
            continue;
        if (!kept.empty())
            kept += "; ";
        kept += directive;
    }
    return kept;
}

// Puts the policy into the page as the first element of its head, so it governs every script.
std::string with_policy_meta(std::string page, std::string const& policy)
{
    std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attribute_escape(meta_deliverable(policy)) + "\">";
    // Only the first literal "<head>" is found. A head tag with attributes or in another case is
    // missed, and the meta element then goes before the whole page.
    auto head = page.find("<head>");
    if (head == std::string::npos)
        return meta + page;
    // 6 is the length of "<head>", so the meta element follows the tag directly.
    page.insert(head + 6, meta);
    return page;
}

// The first extension that matches wins, and an unknown ending is served as a generic byte stream.
std::string mime_type_of(std::string_view key)
{
    struct Type {
        std::string_view extension, mime;
    };
    static constexpr Type types[] = {
        { ".html", "text/html" }, { ".js", "text/javascript" }, { ".css", "text/css" }, { ".mp3", "audio/mpeg" },
        { ".png", "image/png" }, { ".svg", "image/svg+xml" }, { ".json", "application/json" },
        { ".woff2", "font/woff2" },
    };
    for (auto const& type : types) {
        if (key.ends_with(type.extension))
            return std::string(type.mime);
    }
    return "application/octet-stream";
}

} // namespace

std::expected<AppContext, std::string> generate_context(ContextData const& data)
{
    // Parses without exceptions; invalid text yields a discarded value instead of throwing.
    auto config = json::parse(data.config_json, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        return std::unexpected("the generated configuration is not valid JSON");
    // Every at() and get() below throws json::exception on a missing key or a wrong type, and the
    // one handler at the end catches them all.
    try {
        AppContext context { .assets = AssetTable(data.assets), .window_icon = data.window_icon };
        context.product_name = config.at("productName").get<std::string>();
        context.version_text = config.at("version").get<std::string>();
        auto version = parse_semantic_version(context.version_text);
        if (!version)
            return std::unexpected("the version " + context.version_text + " is not a semantic version");
        context.version = *version;
        context.identifier = config.at("identifier").get<std::string>();
        auto const& package = config.at("package");
        context.package_name = package.at("name").get<std::string>();
        context.description = package.at("description").get<std::string>();
        context.authors = package.at("authors").get<std::vector<std::string>>();
        for (auto const& window : config.at("windows"))
            context.windows.push_back(parse_window(window));
        // Each policy maps a directive name to its space-separated sources.
        context.policy = config.at("security").at("csp").get<std::map<std::string, std::string>>();
        context.dev_policy = config.at("security").at("devCsp").get<std::map<std::string, std::string>>();
        context.frontend_dist = config.at("build").at("frontendDist").get<std::string>();
        context.dev_url = config.at("build").at("devUrl").get<std::string>();
        context.bundle_icons = config.at("bundle").at("icon").get<std::vector<std::string>>();
        context.minimum_system_version = config.at("bundle").at("macOS").at("minimumSystemVersion").get<std::string>();
        auto const& updater = config.at("plugins").at("updater");
        context.updater.endpoints = updater.at("endpoints").get<std::vector<std::string>>();
        context.updater.pubkey = updater.at("pubkey").get<std::string>();
        context.script_hashes = config.at("scriptHashes").get<std::vector<std::string>>();
        // Per-page hashes are keyed by asset key such as "/index.html", the same key page_policy
        // receives.
        for (auto const& [page, hashes] : config.at("pageScriptHashes").items())
            context.page_script_hashes.emplace(page, hashes.get<std::vector<std::string>>());
        // Each command maps to a list of entries, and each entry holds a "windows" list of glob
        // patterns.
        for (auto const& [command, entries] : config.at("permissions").items()) {
            for (auto const& entry : entries) {
                std::vector<GlobPattern> patterns;
                for (auto const& window : entry.at("windows"))
                    patterns.emplace_back(window.get<std::string>());
                context.permissions.allow(command, std::move(patterns));
            }
        }
        return context;
    } catch (json::exception const& error) {
        return std::unexpected(std::string("the generated configuration is malformed: ") + error.what());
    }
}

// For script-src, every 'self' is removed and one is put first, followed by the configured
// sources, the global hashes and then the page's hashes. For example, "'unsafe-eval' 'self'" with
// global hash h1 and page hash h2 gives "script-src 'self' 'unsafe-eval' h1 h2".
std::string page_policy(AppContext const& context, std::string_view page_key)
{
    std::string text;
    for (auto const& [directive, sources_text] : context.policy) {
        std::vector<std::string> sources = split_sources(sources_text);
        if (directive == "script-src") {
            sources.erase(std::remove(sources.begin(), sources.end(), "'self'"), sources.end());
            sources.insert(sources.begin(), "'self'");
            sources.insert(sources.end(), context.script_hashes.begin(), context.script_hashes.end());
            if (auto page = context.page_script_hashes.find(page_key); page != context.page_script_hashes.end())
                sources.insert(sources.end(), page->second.begin(), page->second.end());
        }
        if (!text.empty())
            text += "; ";
        text += directive;
        for (auto const& source : sources)
            text += " " + source;
    }
    return text;
}

// Drops any query or fragment, then tries the exact key, the key plus ".html", the key plus
// "/index.html", and finally "/index.html". For example, "/chat?x=1" tries "/chat", then
// "/chat.html", and so on, so an unknown path falls back to the main page.
ServedAsset serve_app_path(AppContext const& context, std::string_view path)
{
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    std::string key = (path.empty() || path == "/") ? "/index.html" : std::string(path);
    // A path without a leading slash, such as "chat", becomes "/chat".
    if (!key.starts_with('/'))
        key.insert(key.begin(), '/');
    std::string const candidates[] = { key, key + ".html", key + "/index.html", "/index.html" };
    for (auto const& candidate : candidates) {
        auto bytes = context.assets.get(candidate);
        if (!bytes)
            continue;
        ServedAsset served { candidate, mime_type_of(candidate), std::move(*bytes) };
        // The policy is built for the candidate actually served, so a fallback to index.html
        // carries index.html's page hashes.
        if (candidate.ends_with(".html"))
            served.body = with_policy_meta(std::move(served.body), page_policy(context, candidate));
        return served;
    }
    // The build always embeds index.html; without it there is nothing to show at all.
    VERIFY_NOT_REACHED();
}

#pragma once

#include "shell/context_data.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The definition of a window the configuration creates at start-up.
struct WindowDefinition {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
};

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(SemanticVersion const&) const = default;
    auto operator<=>(SemanticVersion const&) const = default;
};

// Parses "MAJOR.MINOR.PATCH" (no pre-release or build part).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// A window-label pattern where "*" stands for any run of characters; matching is case-sensitive.
class GlobPattern {
public:
    explicit GlobPattern(std::string pattern);
    bool matches(std::string_view label) const;
    std::string const& text() const { return m_pattern; }

private:
    std::string m_pattern;
};

// Which windows may call which command, resolved when the program was built.
class PermissionTable {
public:
    void allow(std::string command, std::vector<GlobPattern> windows);
    // True when a page of our own content in the window `label` may call `command`.
    bool allows(std::string_view command, std::string_view label, bool own_content) const;
    std::vector<std::string> commands() const;

private:
    std::map<std::string, std::vector<std::vector<GlobPattern>>, std::less<>> m_entries;
};

// The embedded pages, modules, style sheet and sound, looked up by key.
class AssetTable {
public:
    explicit AssetTable(AssetTableView view);
    // The decompressed bytes of `key`, or nothing when the table has no such key.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const { return m_index.contains(std::string(key)); }
    std::size_t size() const { return m_index.size(); }

private:
    std::unordered_map<std::string, EmbeddedAsset const*> m_index;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// The application configuration as the shell reads it; built once at start-up, immutable afterwards.
struct AppContext {
    std::string product_name;
    std::string version_text;
    SemanticVersion version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<std::string> authors;
    std::vector<WindowDefinition> windows;
    std::map<std::string, std::string> policy;     // directive → sources, in force for the pages
    std::map<std::string, std::string> dev_policy; // the development server's policy
    std::string frontend_dist;
    std::string dev_url;
    std::vector<std::string> bundle_icons;
    std::string minimum_system_version;
    UpdaterSettings updater;
    std::vector<std::string> script_hashes; // one per embedded module, sorted
    std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
    PermissionTable permissions;
    AssetTable assets;
    ByteView window_icon;
};

// Assembles the context from the generated data; fails only if that data is malformed.
std::expected<AppContext, std::string> generate_context(ContextData const& data);

// One answer of the page responder.
struct ServedAsset {
    std::string key;       // the table key that was served
    std::string mime_type; // by the key's extension
    std::string body;      // decompressed; pages carry the policy as a meta element
};

// The content security policy of a page: the configured policy with the module hash sources
// (and the page's own inline-script hashes) added to "script-src" after "'self'".
std::string page_policy(AppContext const& context, std::string_view page_key);

// Answers a request for `path` at the application's own origin; unknown paths serve the buddy-list page.
ServedAsset serve_app_path(AppContext const& context, std::string_view path);

/*
 * Checks the generated application context: how a URL path maps to an embedded asset and its MIME
 * type, the Content-Security-Policy each page carries, that the script hashes in that policy match
 * the module bytes actually served, the configured identity and window, version parsing and server
 * folder names. One context is generated on first use and shared by every test through context().
 * The helpers read pages through serve_app_path and follow each module's relative imports to
 * collect every script the policy must cover. Files read from the source and dist folders are the
 * reference for byte-for-byte comparisons.
 */
#include "paths.h"
#include "shell/context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// A static local, so the context is generated once on the first call and then shared. A generation
// error is printed with the failure.
AppContext const& context()
{
    static AppContext const built = [] {
        auto result = generate_context(generated_context_data());
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        return std::move(*result);
    }();
    return built;
}

// 32 digest bytes encode to 44 Base64 characters ending in one '=', which is the 43 characters
// plus '=' that the policy pattern expects. The 64-byte buffer holds those 44 characters and the
// terminating NUL written by EVP_EncodeBlock.
std::string sha256_base64(std::string const& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), length);
}

// The assets a page refers to ("assets/name-hash.js"), as table keys.
std::vector<std::string> referenced_assets(std::string const& page, std::string const& extensions)
{
    std::vector<std::string> keys;
    // extensions is a regex alternation such as "js" or "js|css". Each match gets a leading slash
    // to become a key like "/assets/name-hash.js".
    std::regex reference("assets/[A-Za-z0-9_-]+\\.(" + extensions + ")");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it)
        keys.push_back("/" + it->str());
    return keys;
}

// Every module a page loads, at once or later: those its HTML names, and those each of them imports
// (by a name relative to its own folder), transitively.
std::set<std::string> modules_of_the_pages()
{
    std::set<std::string> found;
    std::vector<std::string> pending;
    // Depth-first walk over a work list. The insert check below skips modules that are already
    // known, so shared imports and import cycles are visited once.
    for (auto const& key : { "/index.html", "/chat.html", "/call.html", "/dialog.html" }) {
        for (auto const& asset : referenced_assets(serve_app_path(context(), key).body, "js"))
            pending.push_back(asset);
    }
    // Only imports written as ./name.js are followed, and they resolve to /assets/ because that is
    // where every module lives.
    std::regex relative(R"(\./([A-Za-z0-9_-]+\.js))");
    while (!pending.empty()) {
        std::string module = pending.back();
        pending.pop_back();
        if (!found.insert(module).second)
            continue;
        std::string const body = serve_app_path(context(), module).body;
        for (auto it = std::sregex_iterator(body.begin(), body.end(), relative); it != std::sregex_iterator(); ++it)
            pending.push_back("/assets/" + (*it)[1].str());
    }
    return found;
}

// A missing file reads as an empty string without an error, so the comparison that uses it fails
// on content.
std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string read_source_file(std::string const& path)
{
    return read_file(std::string(VORN_SOURCE_DIR) + "/" + path);
}

std::string read_dist_file(std::string const& key)
{
    // Keys start with '/', so they are appended to the folder path without a separator.
    return read_file(std::string(VORN_DIST_DIR) + key);
}

// The policy that a served page carries in its meta element.
std::string meta_policy(std::string const& page)
{
    // Returns an empty string when no meta element is found. The element must appear exactly in
    // this attribute order and quoting to match.
    std::smatch match;
    std::regex meta(R"re(<meta http-equiv="Content-Security-Policy" content="([^"]*)">)re");
    if (!std::regex_search(page, match, meta))
        return {};
    return match[1];
}

} // namespace

// Query and fragment are dropped, a name without an extension gains .html, unknown paths and
// "/assets/../index.html" resolve to /index.html, and the sound file keeps its own key and audio
// MIME type.
TEST(AssetLookupTest, PathsServeTheExpectedAsset)
{
    struct Row {
        char const* path;
        char const* key;
        char const* mime;
    };
    Row const rows[] = {
        { "/", "/index.html", "text/html" },
        { "", "/index.html", "text/html" },
        { "/index.html", "/index.html", "text/html" },
        { "/chat", "/chat.html", "text/html" },
        { "/chat.html?peer=ann", "/chat.html", "text/html" },
        { "/dialog#about", "/dialog.html", "text/html" },
        { "/call.html", "/call.html", "text/html" },
        { "/no/such/page", "/index.html", "text/html" },
        { "/assets/../index.html", "/index.html", "text/html" },
        { "/messenger-buzz-2.mp3", "/messenger-buzz-2.mp3", "audio/mpeg" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.path);
        ServedAsset served = serve_app_path(context(), row.path);
        EXPECT_EQ(served.key, row.key);
        EXPECT_EQ(served.mime_type, row.mime);
    }
}

TEST(AssetLookupTest, PagesCarryThePolicyAndAssetsTheirExactBytes)
{
    ServedAsset index = serve_app_path(context(), "/");
    // A meta element cannot deliver frame-ancestors: the engine would ignore it and say so on every page.
    std::string deliverable = page_policy(context(), "/index.html");
    std::string const ancestors = "frame-ancestors 'none'; ";
    ASSERT_NE(deliverable.find(ancestors), std::string::npos);
    // Removes the frame-ancestors directive with its trailing "; " so the rest must equal the meta
    // policy exactly.
    deliverable.erase(deliverable.find(ancestors), ancestors.size());
    EXPECT_EQ(meta_policy(index.body), deliverable);
    // The policy comes before any script, so it governs all of them.
    EXPECT_LT(index.body.find("Content-Security-Policy"), index.body.find("<script"));
    EXPECT_NE(index.body.find("<title>vorn! Messenger</title>"), std::string::npos);
    EXPECT_NE(serve_app_path(context(), "/chat").body.find("<title>Instant Message</title>"), std::string::npos);

    ServedAsset sound = serve_app_path(context(), "/messenger-buzz-2.mp3");
    EXPECT_EQ(sound.body, read_source_file("web/messenger-buzz-2.mp3"));
    EXPECT_EQ(sound.body.substr(0, 4), std::string("ID3\x04", 4));

    // Modules and the style sheet are served as they are, without a policy, and every reference resolves.
    for (char const* key : { "/index.html", "/chat.html", "/call.html", "/dialog.html" }) {
        for (auto const& asset : referenced_assets(serve_app_path(context(), key).body, "js|css")) {
            SCOPED_TRACE(asset);
            // Asserts that the key exists before comparing the served bytes with the built file of
            // the same key.
            ASSERT_TRUE(context().assets.contains(asset));
            ServedAsset served = serve_app_path(context(), asset);
            EXPECT_EQ(served.key, asset);
            EXPECT_EQ(served.body, read_dist_file(asset));
        }
    }
    EXPECT_EQ(context().assets.get("/no-such-asset"), std::nullopt);
}

// script-src must be 'self' followed by one hash per module found by the import walk, sorted. Each
// hash is 53 characters: 'sha256- is 8, the Base64 digest 44 and the closing quote 1.
TEST(PagePolicyTest, ScriptSourcesListSelfThenAHashForEveryModule)
{
    std::string policy = page_policy(context(), "/index.html");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(policy, match, std::regex("script-src ([^;]*)")));
    std::string sources = match[1];
    ASSERT_TRUE(sources.starts_with("'self' "));
    std::regex hash(R"('sha256-[A-Za-z0-9+/]{43}=')");
    std::vector<std::string> hashes;
    for (auto it = std::sregex_iterator(sources.begin(), sources.end(), hash); it != std::sregex_iterator(); ++it)
        hashes.push_back(it->str());
    ASSERT_EQ(hashes.size(), modules_of_the_pages().size());
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
    for (auto const& h : hashes)
        EXPECT_EQ(h.size(), 53u);
    // Rebuilds the expected text from the hashes themselves, so a stray token or a double space
    // fails.
    EXPECT_EQ(sources, "'self' " + [&] {
        std::string joined;
        for (auto const& h : hashes)
            joined += (joined.empty() ? "" : " ") + h;
        return joined;
    }());
    // The other directives are sent as configured.
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' data: blob: vorn-media: http://vorn-media.localhost"), std::string::npos);
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

// Equality of the two sorted lists means no module lacks a hash and no hash is left over.
TEST(PagePolicyTest, HashesMatchTheEmbeddedModuleBytes)
{
    // Recompute each module's hash from the bytes served, for the modules the pages load at once and
    // those loaded later; the list must be exactly those.
    std::vector<std::string> computed;
    for (auto const& module : modules_of_the_pages()) {
        SCOPED_TRACE(module);
        ASSERT_TRUE(context().assets.contains(module));
        computed.push_back("'sha256-" + sha256_base64(serve_app_path(context(), module).body) + "'");
    }
    std::sort(computed.begin(), computed.end());
    EXPECT_EQ(computed, context().script_hashes);
}

TEST(ContextTest, IdentityWindowAndUpdater)
{
    AppContext const& c = context();
    EXPECT_EQ(c.product_name, "Vorn Messenger");
    EXPECT_EQ(c.version, (SemanticVersion { 0, 4, 0 }));
    EXPECT_EQ(c.identifier, "net.vorn.messenger");
    ASSERT_EQ(c.windows.size(), 1u);
    WindowDefinition const& w = c.windows[0];
    EXPECT_EQ(w.label, "buddy-list");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "vorn! Messenger");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(300, 620));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(240, 420));
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.drag_drop_enabled);
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_TRUE(c.updater.endpoints[0].ends_with("/download/messenger/latest.json"));
    // The placeholder must already be replaced in the endpoint the context holds.
    EXPECT_EQ(c.updater.endpoints[0].find("{origin}"), std::string::npos);
    EXPECT_EQ(c.window_icon.size, 4096u);
    EXPECT_EQ(c.dev_policy.at("script-src"), "'self' 'unsafe-inline'");
    EXPECT_NE(c.dev_policy.at("connect-src").find("ws://localhost:3102"), std::string::npos);
}

// Only three dot-separated numbers without leading zeros parse. Multi-digit parts like 12 are
// accepted, while a prerelease suffix, a fourth part or letters are refused.
TEST(SemanticVersionTest, Parsing)
{
    struct Row {
        char const* text;
        std::optional<SemanticVersion> expected;
    };
    Row const rows[] = {
        { "0.4.0", SemanticVersion { 0, 4, 0 } },
        { "12.0.7", SemanticVersion { 12, 0, 7 } },
        { "0.4", std::nullopt },
        { "0.4.0-beta", std::nullopt },
        { "01.4.0", std::nullopt },
        { "0.4.0.1", std::nullopt },
        { "", std::nullopt },
        { "a.b.c", std::nullopt },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_semantic_version(row.text), row.expected);
    }
}

// The name is 64 lowercase hex characters that start with a fixed prefix, and it depends on the
// exact text: a trailing slash alone changes it.
TEST(ServerFolderTest, NameIsTheDigestOfTheBaseUrlText)
{
    EXPECT_TRUE(server_folder_name("https://example.com/").starts_with("0f115db0"));
    EXPECT_EQ(server_folder_name("https://example.com/").size(), 64u);
    EXPECT_NE(server_folder_name("https://example.com/"), server_folder_name("https://example.com"));
    EXPECT_NE(server_folder_name("https://example.com/"), server_folder_name("https://example.org/"));
    EXPECT_EQ(server_folder_name("https://example.com/").find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Build-time generator: turns the configuration folder and the built pages into C++ source that
// the program compiles in. It writes the Brotli-compressed asset table, the module hash sources,
// the resolved window permissions and the rest of the configuration as one JSON text.
//
// usage: gen_context --config DIR --dist DIR --icons DIR --origin URL --out FILE.cpp

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

[[noreturn]] void fail(std::string const& text)
{
    std::fprintf(stderr, "gen_context: %s\n", text.c_str());
    std::exit(1);
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

json read_json(fs::path const& path)
{
    auto parsed = json::parse(read_file(path), nullptr, false);
    if (parsed.is_discarded())
        fail(path.string() + " is not valid JSON");
    return parsed;
}

std::string brotli(std::string const& bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<uint8_t const*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_base64(std::string const& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), length);
}

// "allow-cache-read" → "cache_read"; permission identifiers write "_" as "-".
std::string command_of_permission(std::string const& permission)
{
    std::string name = permission.substr(std::string("allow-").size());
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The name under which the shell dispatches a component's command: the application's own commands
// keep their name; "core:window" + "close" → "plugin:window|close"; "updater" + "check" → "plugin:updater|check".
std::string dispatch_name(std::string const& component, std::string const& command)
{
    if (component == "app")
        return command;
    std::string plugin = component.starts_with("core:") ? component.substr(5) : component;
    return "plugin:" + plugin + "|" + command;
}

// Expands one permission reference into the commands it allows.
void expand(json const& manifests, std::string const& reference, std::set<std::string>& out, int depth = 0)
{
    if (depth > 8)
        fail("permission sets nest too deeply at " + reference);
    std::string component = "app";
    std::string permission = reference;
    if (auto colon = reference.rfind(':'); colon != std::string::npos) {
        component = reference.substr(0, colon);
        permission = reference.substr(colon + 1);
    }
    if (!manifests.contains(component))
        fail("unknown component in permission " + reference);
    auto const& manifest = manifests[component];
    auto const& commands = manifest["commands"];
    if (permission == "default") {
        for (auto const& item : manifest["default"]) {
            std::string entry = item.get<std::string>();
            if (entry.find(':') != std::string::npos)
                expand(manifests, entry, out, depth + 1);
            else
                expand(manifests, component + ":allow-" + [&] {
                    std::string dashed = entry;
                    std::replace(dashed.begin(), dashed.end(), '_', '-');
                    return dashed;
                }(), out, depth + 1);
        }
        return;
    }
    if (!permission.starts_with("allow-"))
        fail("only allow- permissions and default sets are used: " + reference);
    std::string command = command_of_permission(permission);
    if (std::find(commands.begin(), commands.end(), command) == commands.end())
        fail("permission names an unknown command: " + reference);
    out.insert(dispatch_name(component, command));
}

std::string c_string_literal(std::string const& text)
{
    // A raw string literal cannot hold its own delimiter; pick one that is absent.
    std::string delimiter = "ctx";
    while (text.find(")" + delimiter + "\"") != std::string::npos)
        delimiter += "x";
    return "R\"" + delimiter + "(" + text + ")" + delimiter + "\"";
}

void write_bytes(std::ostream& out, std::string const& name, std::string const& bytes)
{
    out << "alignas(16) unsigned char const " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    out << "0};\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2)
        args[argv[i]] = argv[i + 1];
    for (auto const* required : { "--config", "--dist", "--icons", "--origin", "--out" }) {
        if (!args.contains(required))
            fail(std::string("missing ") + required);
    }
    fs::path config_dir = args["--config"];
    fs::path dist_dir = args["--dist"];
    fs::path icons_dir = args["--icons"];
    std::string origin = args["--origin"];
    while (origin.ends_with('/'))
        origin.pop_back();

    json app = read_json(config_dir / "app.json");
    json manifests = read_json(config_dir / "manifests.json");

    // Resolve the permission sets: command → one entry per set that grants it, with its window patterns.
    std::vector<fs::path> capability_files;
    for (auto const& entry : fs::directory_iterator(config_dir / "capabilities")) {
        if (entry.path().extension() == ".json")
            capability_files.push_back(entry.path());
    }
    std::sort(capability_files.begin(), capability_files.end());
    json resolved = json::object();
    std::map<std::string, std::vector<json>> grants;
    for (auto const& file : capability_files) {
        json capability = read_json(file);
        std::set<std::string> commands;
        for (auto const& permission : capability["permissions"])
            expand(manifests, permission.get<std::string>(), commands);
        for (auto const& command : commands)
            grants[command].push_back(json { { "set", capability["identifier"] }, { "windows", capability["windows"] } });
    }
    for (auto& [command, entries] : grants)
        resolved[command] = entries;

    // The asset table: every file of the built pages, compressed, keyed by "/" + its relative path.
    if (!fs::exists(dist_dir / "index.html"))
        fail("no built pages in " + dist_dir.string() + " (run the web build first)");
    std::vector<std::pair<std::string, std::string>> assets;
    for (auto const& entry : fs::recursive_directory_iterator(dist_dir)) {
        if (!entry.is_regular_file())
            continue;
        std::string key = "/" + fs::relative(entry.path(), dist_dir).generic_string();
        assets.emplace_back(key, read_file(entry.path()));
    }
    std::sort(assets.begin(), assets.end());
    std::vector<std::string> script_hashes;
    for (auto const& [key, bytes] : assets) {
        if (key.ends_with(".js"))
            script_hashes.push_back("'sha256-" + sha256_base64(bytes) + "'");
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    // Fill the service origin into the updater endpoints.
    for (auto& endpoint : app["plugins"]["updater"]["endpoints"]) {
        std::string text = endpoint.get<std::string>();
        if (auto at = text.find("{origin}"); at != std::string::npos)
            text.replace(at, 8, origin);
        endpoint = text;
    }

    json document = app;
    document["scriptHashes"] = script_hashes;
    json page_hashes = json::object();
    for (auto const& [key, bytes] : assets) {
        if (key.ends_with(".html"))
            page_hashes[key] = json::array(); // the pages carry no inline script
    }
    document["pageScriptHashes"] = page_hashes;
    document["manifests"] = manifests;
    document["permissions"] = resolved;

    std::string icon = read_file(icons_dir / fs::path(app["bundle"]["defaultWindowIcon"].get<std::string>()).filename());
    if (icon.size() != 32 * 32 * 4)
        fail("the default window icon must be 32 x 32 raw RGBA pixels");

    std::ostringstream out;
    out << "// Generated by tools/gen_context from config/ and the built pages. Do not edit.\n"
        << "#include \"shell/context_data.h\"\n\nnamespace {\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
        write_bytes(out, "asset_" + std::to_string(i), brotli(assets[i].second));
    write_bytes(out, "window_icon", icon);
    out << "constexpr EmbeddedAsset asset_table[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    { " << c_string_literal(assets[i].first) << ", { asset_" << i << ", sizeof(asset_" << i
            << ") - 1 }, " << assets[i].second.size() << " },\n";
    }
    out << "};\n} // namespace\n\n"
        << "ContextData const& generated_context_data()\n{\n"
        << "    static ContextData const data {\n"
        << "        " << c_string_literal(document.dump(2)) << ",\n"
        << "        { asset_table, std::size(asset_table) },\n"
        << "        { window_icon, sizeof(window_icon) - 1 },\n"
        << "    };\n    return data;\n}\n";

    fs::path out_path = args["--out"];
    std::string text = out.str();
    // Leave an unchanged file alone so the compiler does not rebuild it.
    if (fs::exists(out_path) && read_file(out_path) == text)
        return 0;
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        fail("cannot write " + out_path.string());
    return 0;
}

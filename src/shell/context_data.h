#pragma once

#include <cstddef>
#include <iterator>

// The literal data the build-time generator writes; read once by generate_context().

struct ByteView {
    unsigned char const* data;
    std::size_t size;
};

struct EmbeddedAsset {
    char const* key;      // the path below the built pages, with a leading "/"
    ByteView compressed;  // one Brotli stream of the whole file
    std::size_t size;     // the decompressed size
};

struct AssetTableView {
    EmbeddedAsset const* entries;
    std::size_t count;
};

struct ContextData {
    char const* config_json; // identity, windows, policies, build, bundle, plugins, permissions, hashes
    AssetTableView assets;
    ByteView window_icon; // 32 x 32 raw RGBA
};

// The data compiled into this program.
ContextData const& generated_context_data();

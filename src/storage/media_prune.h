#pragma once

#include "storage/media.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LocalStore;

namespace limits {
// The pause between the end of one prune of the media cache and the start of the next.
constexpr std::chrono::seconds media_prune_interval { 3600 };
}

// One regular file of the media folder as the prune sees it.
struct CacheFileInfo {
    struct timespec modified {};
    std::uint64_t size = 0;
    std::filesystem::path path;
};

// The entry as a cache file, looked at without following a symbolic link; none for anything but a
// regular file whose status can be read.
std::optional<CacheFileInfo> cache_file_info(std::filesystem::path const& entry);

// Deletes one file; answers whether it is gone.
using FileRemover = std::function<bool(std::filesystem::path const&)>;

// Deletes the least recently modified of `files` (given in listing order; equal times keep that
// order) until they add up to at most `limit`. A file that cannot be deleted stays counted.
// Answers how many were deleted.
std::size_t prune_files(std::vector<CacheFileInfo> files, std::uint64_t limit, FileRemover const& remove);

// Keeps the media folder within the cache's limit by deleting its least recently used regular
// files; folders, links and whatever cannot be looked at are left alone. Answers how many went.
std::size_t prune_media_cache(MediaCache const& cache);

// Prunes the store's media cache now and then again `interval` after each run ends; never ends
// unless cancelled.
boost::asio::awaitable<void> prune_task(std::shared_ptr<LocalStore> store, std::chrono::milliseconds interval = limits::media_prune_interval);

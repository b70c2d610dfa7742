/*
 * Keeps the media folder within its size limit. `prune_media_cache` lists the folder, turns each
 * readable entry into a CacheFileInfo through lstat, and passes them to `prune_files`, which
 * deletes the oldest first until the total fits. `prune_task` runs this on a coroutine timer: once
 * at the start, then again after each pause.
 */
#include "storage/media_prune.h"

#include "storage/file.h"
#include "storage/store.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace asio = boost::asio;

namespace {

// Compares seconds, then nanoseconds. Equal times compare false both ways, so the stable sort
// keeps them in listing order.
bool older(CacheFileInfo const& a, CacheFileInfo const& b)
{
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec < b.modified.tv_sec;
    return a.modified.tv_nsec < b.modified.tv_nsec;
}

bool remove_cache_file(std::filesystem::path const& file)
{
    std::error_code error;
    return std::filesystem::remove(file, error) && !error;
}

}

std::optional<CacheFileInfo> cache_file_info(std::filesystem::path const& entry)
{
    // One status call per file, of the entry itself: a link is never followed, so nothing outside
    // the folder is counted or deleted.
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return CacheFileInfo { info.st_mtim, static_cast<std::uint64_t>(info.st_size), entry };
}

std::size_t prune_files(std::vector<CacheFileInfo> files, std::uint64_t limit, FileRemover const& remove)
{
    std::uint64_t total = 0;
    for (auto const& file : files)
        total += file.size;
    std::ranges::stable_sort(files, older);
    std::size_t deleted = 0;
    for (auto const& file : files) {
        // For example, with files of 300, 200 and 100 bytes (oldest first) and a limit of 350, the
        // total is 600. Deleting the 300 leaves 300, so the loop stops there.
        if (total <= limit)
            break;
        // A failed removal keeps its size in the total, so newer files are deleted in its place.
        if (!remove(file.path))
            continue;
        total -= file.size;
        ++deleted;
    }
    return deleted;
}

std::size_t prune_media_cache(MediaCache const& cache)
{
    // An entry that cannot be read is passed over and the listing goes on after it.
    auto entries = list_folder(cache.dir());
    if (!entries)
        return 0;
    std::vector<CacheFileInfo> files;
    for (auto const& entry : *entries) {
        if (!entry)
            continue;
        if (auto info = cache_file_info(cache.dir() / *entry))
            files.push_back(std::move(*info));
    }
    return prune_files(std::move(files), cache.limit(), remove_cache_file);
}

asio::awaitable<void> prune_task(std::shared_ptr<LocalStore> store, std::chrono::milliseconds interval)
{
    auto cache = media_cache_of(*store);
    asio::steady_timer timer { co_await asio::this_coro::executor };
    for (;;) {
        prune_media_cache(cache);
        timer.expires_after(interval);
        auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // `waited` is the wait's error code. A normal expiry leaves it empty and the loop goes on,
        // while cancellation sets it and ends the task.
        if (waited)
            co_return;
    }
}

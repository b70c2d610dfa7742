// Measures the media cache: 200 concurrent cache hits of 100 KB pictures through the media scheme
// into a page, against opening the same sealed files in a loop natively; and a prune over 10,000
// files. Prints its figures; it checks nothing.
#include "net/media.h"
#include "net/vorn.h"
#include "platform/memory/secret_store_memory.h"
#include "shell/media_scheme.h"
#include "storage/media.h"
#include "storage/media_prune.h"
#include "storage/store.h"
#include "util/runtime.h"

#include "temp_dir.h"
#include "web_page.h"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int pictures = 200;
constexpr std::size_t picture_bytes = 100 * 1024;
constexpr int prune_files_count = 10'000;

// Elapsed time from `start` in fractional milliseconds, on the steady clock.
double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string media_path(int index)
{
    return "/pictures/bench-" + std::to_string(index);
}

// Native: open (read, check, decrypt, split) every sealed file, several rounds.
void bench_native(MediaCache const& cache)
{
    // 20 rounds of 200 files read 4000 × 102,400 bytes, about 409.6 MB. Done in 1000 ms, that
    // would print 409.6 MB/s and 0.250 ms per file.
    constexpr int rounds = 20;
    auto start = Clock::now();
    std::size_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        // `value()` throws when a look-up fails, ending the benchmark instead of counting a miss.
        for (int i = 0; i < pictures; ++i)
            bytes += cache.lookup(media_path(i)).value().body.size();
    }
    double ms = milliseconds_since(start);
    std::printf("native look-ups: %d x %d sealed files of %zu KB in %.1f ms: %.1f MB/s, %.3f ms per file\n", rounds, pictures,
        picture_bytes / 1024, ms, bytes / 1e6 / (ms / 1000), ms / (rounds * pictures));
}

// Through the scheme into a page: 200 XMLHttpRequests at once, each timed by the page.
bool bench_scheme(std::shared_ptr<LocalStore> store)
{
    auto& app = web_page::application();
    Runtime runtime { 4 };
    auto client = ApiClient::create(boost::urls::url(boost::urls::parse_uri("https://localhost:1/").value()), std::make_shared<MemorySecretStore>()).value();
    auto* profile = new QWebEngineProfile(&app);
    profile->installUrlSchemeHandler(web_page::page_scheme, new web_page::PageHandler(profile));
    auto executor = runtime.executor();
    // The handler's callback holds the client, the store and the executor by value. Each answer
    // moves the responder into the completion, which copies the status and content type and moves
    // the body.
    profile->installUrlSchemeHandler(web_page::media_scheme, new MediaSchemeHandler([client, store, executor](std::string path, SchemeResponder respond) {
        media_scheme_handler(executor, client, store, std::move(path), [respond = std::move(respond)](MediaAnswer answer) {
            respond({ answer.status, std::string(answer.content_type()), std::move(answer.body) });
        });
    }, profile));
    auto* page = new web_page::RecordingPage(profile, profile);
    // A page that does not load within 30 s ends this part; `main` then exits with status 1.
    if (!page->load_blank(std::chrono::seconds(30))) {
        std::printf("the page did not load\n");
        return false;
    }
    // All 200 requests start before any is awaited. The page times each request from its own send,
    // and the whole batch from before the first send, so `total` spans the concurrency.
    QString script = QStringLiteral(R"((async () => {
        const one = (i) => new Promise((done, fail) => {
            const request = new XMLHttpRequest();
            const path = encodeURIComponent("/api/messenger/pictures/bench-" + i);
            request.open("GET", "vorn-media://localhost/" + path);
            request.responseType = "arraybuffer";
            const start = performance.now();
            request.onload = () => done({ ms: performance.now() - start, bytes: request.response.byteLength });
            request.onerror = request.onabort = () => fail(new Error("failed " + i));
            request.send();
        });
        const start = performance.now();
        const all = await Promise.all(Array.from({ length: %1 }, (_, i) => one(i)));
        return JSON.stringify({ total: performance.now() - start, each: all });
    })())")
                         .arg(pictures);
    // The same script runs twice and both rounds are printed; the first one warms up the page and
    // the scheme path.
    for (std::string round : { "first (warm-up)", "second" }) {
        auto result = page->run(script, std::chrono::seconds(120));
        if (!result) {
            std::printf("the page's reads did not finish\n");
            return false;
        }
        auto parsed = nlohmann::json::parse(*result);
        std::vector<double> each;
        double bytes = 0;
        for (auto const& one : parsed["each"]) {
            each.push_back(one["ms"].get<double>());
            bytes += one["bytes"].get<double>();
        }
        // After sorting 200 timings, the median is `each[100]` and the p99 is `each[198]` (200 ×
        // 99 / 100).
        std::ranges::sort(each);
        double total = parsed["total"].get<double>();
        // The rate divides the bytes the page received by the batch's total time, not by the sum
        // of the request times.
        std::printf("scheme into a page, %s round: %d concurrent hits of %zu KB in %.1f ms: median %.2f ms, p99 %.2f ms per request, %.1f MB/s\n",
            round.c_str(), pictures, picture_bytes / 1024, total, each[each.size() / 2], each[each.size() * 99 / 100], bytes / 1e6 / (total / 1000));
    }
    // The page is deleted before its profile, which is only scheduled for deletion through the
    // event loop.
    delete page;
    profile->deleteLater();
    return true;
}

void bench_prune()
{
    // The prune gets its own folder of plain 1 KiB files, apart from the sealed pictures of
    // `main`.
    TempDir folder;
    KeySlot slot;
    auto dir = folder.path() / "media";
    std::filesystem::create_directories(dir);
    std::string content(1024, 'x');
    for (int i = 0; i < prune_files_count; ++i)
        std::ofstream(dir / (std::to_string(i) + ".bin"), std::ios::binary) << content;

    constexpr int runs = 10;
    // A limit of 2^40 bytes is far above the 10,240,000 bytes written, so each of the ten runs
    // only walks the files.
    MediaCache within(dir, slot, std::uint64_t(1) << 40);
    auto start = Clock::now();
    for (int run = 0; run < runs; ++run)
        prune_media_cache(within);
    std::printf("prune over %d files, nothing to delete: %.2f ms per run\n", prune_files_count, milliseconds_since(start) / runs);

    // A limit of 5,000 × 1024 = 5,120,000 bytes, half of what was written, so this single run has
    // files to delete, and their count is printed.
    MediaCache half(dir, slot, prune_files_count / 2 * content.size());
    start = Clock::now();
    auto deleted = prune_media_cache(half);
    std::printf("prune over %d files, deleting %zu: %.2f ms\n", prune_files_count, deleted, milliseconds_since(start));
}

}

int main()
{
    TempDir folder;
    auto key_store = std::make_shared<MemorySecretStore>();
    // The cache comes from an unlocked store; the scheme part is given that same store.
    auto store = LocalStore::open(folder.path(), key_store);
    unlock_storage(*store);
    auto cache = media_cache_of(*store);
    std::string body(picture_bytes, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 131 % 251);
    for (int i = 0; i < pictures; ++i) {
        // Each picture is stored under the path that `bench_native` looks up, with the same 100 KB
        // body.
        if (!cache.store(media_path(i), { "image/png", body })) {
            std::printf("could not fill the cache\n");
            return 1;
        }
    }
    bench_native(cache);
    bool served = bench_scheme(store);
    bench_prune();
    // The exit status reflects only whether the scheme part finished.
    return served ? 0 : 1;
}

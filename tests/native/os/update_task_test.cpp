// The update task against an in-process loopback HTTPS server: what it installs, what it refuses,
// and that the installed program is never left broken.
#include "os/update.h"
#include "os/update_install.h"

#include "async.h"
#include "release_signer.h"
#include "service_fixture.h"
#include "temp_dir.h"
#include "test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The manifest's url always points at release_path, and any other target is answered 404.
constexpr char manifest_path[] = "/download/messenger/latest.json";
constexpr char release_path[] = "/download/messenger/files/release";
// The two programs differ in text and size, so comparing the whole file tells which one is
// installed.
std::string const old_program = "#!/bin/sh\necho old program\n" + std::string(20000, '#') + "\n";
std::string const new_program = "#!/bin/sh\necho new program\n" + std::string(300000, '=') + "\n";

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the release server answers; changed by the test between attempts.
struct ReleasePlan {
    std::optional<std::string> manifest;   // none: 204, no release offered
    // Used only while manifest holds a text; without one the server answers 204 whatever this
    // says.
    unsigned manifest_status = 200;
    std::string file = new_program;
    // Any status other than 200 is sent with "Not found" as its body.
    unsigned file_status = 200;
    bool cut_file = false;                 // the file's connection is lost halfway
    bool silent_file = false;              // the file's request is taken and never answered
};

struct UpdateTaskTest : ::testing::Test {
    Runtime runtime { 3 };
    TempDir folder;
    std::filesystem::path program = folder.path() / "vorn-messenger";
    ReleaseSigner signer;
    std::mutex mutex;
    ReleasePlan plan;
    // Declared after mutex and plan, so it is built after them and destroyed before them, and a
    // request still being served never reads a destroyed plan.
    TestServer server { [this](TestRequest request, TestExchange& exchange) { return serve(std::move(request), exchange); } };
    std::unique_ptr<HttpClient> http = make_client();
    // How long a download waits for the release host's answer.
    std::chrono::milliseconds answer_limit = limits::download_answer;

    void SetUp() override
    {
        // Each test starts from the old program, made executable so that an install has
        // permissions to carry over.
        std::ofstream(program, std::ios::binary) << old_program;
        ::chmod(program.c_str(), 0755);
    }

    static std::unique_ptr<HttpClient> make_client()
    {
        HttpClientOptions options;
        // Trusts the test certificate authority so the loopback server's certificate is accepted.
        // value() throws if the client cannot be made.
        options.root_certificates = shared_test_certificates().ca_pem;
        return std::move(HttpClient::create(options).value());
    }

    asio::awaitable<void> serve(TestRequest request, TestExchange& exchange)
    {
        // Copies the plan under the lock and answers from the copy, so no lock is held across
        // co_await and a change made mid-answer cannot mix two plans.
        ReleasePlan now;
        {
            std::lock_guard lock(mutex);
            now = plan;
        }
        if (request.target == manifest_path) {
            TestHeaders headers { { std::string("Content-Type"), std::string("application/json") } };
            if (!now.manifest)
                co_await exchange.respond(204);
            else
                co_await exchange.respond(now.manifest_status, std::move(headers), *now.manifest);
        } else if (request.target == release_path && now.silent_file) {
            // Takes the request and never answers, so only the download's answer limit ends the
            // wait. This branch is checked before cut_file, so it wins when both are set.
            co_await exchange.hold();
        } else if (request.target == release_path && now.cut_file) {
            // Declares the full length but sends half the body and then closes, so the client sees
            // the connection end short of the promised size.
            co_await exchange.write_raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(now.file.size()) + "\r\n\r\n"
                + now.file.substr(0, now.file.size() / 2));
            exchange.close_after();
        } else if (request.target == release_path) {
            TestHeaders headers { { std::string("Content-Type"), std::string("application/octet-stream") } };
            std::string body = now.file_status == 200 ? now.file : std::string("Not found");
            co_await exchange.respond(now.file_status, std::move(headers), std::move(body));
        } else {
            co_await exchange.respond(404, TestHeaders {}, std::string("Not found"));
        }
    }

    void offer(std::string const& version, std::string signature)
    {
        // Lists the release under platforms.linux-x86_64 with this server's release url, the shape
        // the install tests use unless a row builds its own.
        json manifest = { { "version", version }, { "notes", "test" },
            { "platforms", { { "linux-x86_64", { { "url", server.url(release_path) }, { "signature", std::move(signature) } } } } } };
        std::lock_guard lock(mutex);
        plan.manifest = manifest.dump();
    }
    // Signs new_program in the default prehashed form.
    void offer(std::string const& version) { offer(version, signer.signature(new_program)); }
    void change(std::function<void(ReleasePlan&)> edit)
    {
        std::lock_guard lock(mutex);
        edit(plan);
    }

    UpdateSettings settings()
    {
        auto key = parse_signer_key(signer.public_key_setting()).value();
        // The running version is 0.4.0. value() throws if the signer's own setting does not parse.
        UpdateSettings given { server.url(manifest_path), key, parse_release_version("0.4.0").value(), program };
        given.download_answer = answer_limit;
        return given;
    }

    Result<std::optional<std::string>> attempt()
    {
        // A string is the installed version, an empty optional means nothing was installed, and an
        // error is a refused or failed attempt.
        return run_task(runtime, update_attempt(*http, settings()));
    }

    std::size_t requests_to(std::string_view path) const
    {
        std::size_t count = 0;
        // The bool comparison adds 1 for each request to the path.
        for (auto const& request : server.requests())
            count += request.target == path;
        return count;
    }

    // The folder holds the program and nothing else: no new file was left behind.
    std::vector<std::string> folder_entries() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(UpdateTaskTest, InstallsASignedReleaseInPlaceAndAnswersItsVersion)
{
    struct Row {
        char const* name;
        ReleaseSigner::Form form;
        bool top_level;
    };
    Row const rows[] = {
        { "prehashed signature", ReleaseSigner::Form::prehashed, false },
        { "whole-file signature", ReleaseSigner::Form::whole_file, false },
        { "url and signature at the top level", ReleaseSigner::Form::prehashed, true },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row restores the old program, because the previous row installed the new one.
        // Rewriting the existing file keeps its 0755 mode.
        std::ofstream(program, std::ios::binary | std::ios::trunc) << old_program;
        if (row.top_level) {
            // This row puts url and signature beside the version rather than under platforms.
            json manifest = { { "version", "0.5.0" }, { "url", server.url(release_path) }, { "signature", signer.signature(new_program, row.form) } };
            change([&](ReleasePlan& plan) { plan.manifest = manifest.dump(); });
        } else {
            offer("0.5.0", signer.signature(new_program, row.form));
        }
        auto installed = attempt();
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(*installed, "0.5.0");
        EXPECT_EQ(read_file(program), new_program);
        struct stat status {};
        ASSERT_EQ(::stat(program.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0755u) << "the new program keeps the old one's permissions";
        EXPECT_EQ(folder_entries(), std::vector<std::string> { "vorn-messenger" });
    }
    // Every download of the release, across all three rows, must ask for a binary body.
    for (auto const& request : server.requests()) {
        if (request.target == release_path) {
            EXPECT_EQ(request.header("accept"), "application/octet-stream");
        }
    }
}

TEST_F(UpdateTaskTest, OnlyTheRunningVersionItselfIsNotInstalled)
{
    // Offering the running version 0.4.0 installs nothing and downloads nothing. Clearing the
    // manifest then makes the server answer 204, which also yields no version.
    offer("0.4.0");
    auto same = attempt();
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_FALSE(*same);
    change([](ReleasePlan& plan) { plan.manifest.reset(); });
    auto nothing_offered = attempt();
    ASSERT_TRUE(nothing_offered);
    EXPECT_FALSE(*nothing_offered);
    EXPECT_EQ(requests_to(release_path), 0u) << "nothing was downloaded";
    EXPECT_EQ(read_file(program), old_program);

    // An older release, or a pre-release of the running version, is installed as any other: the
    // service rolls the clients back that way.
    for (auto const* version : { "0.3.9", "0.4.0-beta", "0.0.1" }) {
        SCOPED_TRACE(version);
        std::ofstream(program, std::ios::binary | std::ios::trunc) << old_program;
        offer(version);
        auto installed = attempt();
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(*installed, version);
        EXPECT_EQ(read_file(program), new_program);
    }
}

TEST_F(UpdateTaskTest, ABadReleaseOrAFailedDownloadInstallsNothing)
{
    ReleaseSigner stranger;
    std::string flipped = new_program;
    // Flips one bit a third of the way in, so the download arrives whole but no longer matches the
    // good signature.
    flipped[flipped.size() / 3] ^= 0x20;
    std::string const good = signer.signature(new_program);
    struct Row {
        char const* name;
        std::function<void(UpdateTaskTest&)> arrange;
        char const* error; // a part of the error's text, when it is fixed
    };
    Row const rows[] = {
        { "a flipped byte", [&](UpdateTaskTest& t) { t.offer("0.5.0", good); t.change([&](ReleasePlan& p) { p.file = flipped; }); }, "does not verify" },
        { "another key's signature", [&](UpdateTaskTest& t) { t.offer("0.5.0", stranger.signature(new_program)); }, "another key" },
        { "a malformed signature", [&](UpdateTaskTest& t) { t.offer("0.5.0", "bm90IGEgc2lnbmF0dXJl"); }, "signature" },
        { "a 404 download", [&](UpdateTaskTest& t) { t.offer("0.5.0", good); t.change([](ReleasePlan& p) { p.file_status = 404; }); },
            "Download request failed with status: 404" },
        { "an interrupted download", [&](UpdateTaskTest& t) { t.offer("0.5.0", good); t.change([](ReleasePlan& p) { p.cut_file = true; }); }, nullptr },
        { "a release host that takes the request and never answers", [&](UpdateTaskTest& t) {
              t.offer("0.5.0", good);
              t.change([](ReleasePlan& p) { p.silent_file = true; });
              // A 300 ms answer limit lets this row fail quickly instead of waiting out the
              // default limit.
              t.answer_limit = 300ms; }, "the release host did not answer" },
        { "a failing manifest", [&](UpdateTaskTest& t) { t.offer("0.5.0", good); t.change([](ReleasePlan& p) { p.manifest_status = 500; }); }, "500" },
        { "a manifest that is not JSON", [&](UpdateTaskTest& t) { t.change([](ReleasePlan& p) { p.manifest = "<html>"; }); }, "not a JSON object" },
        { "a manifest without this platform", [&](UpdateTaskTest& t) {
              json manifest = { { "version", "0.5.0" }, { "platforms", { { "darwin-x86_64", { { "url", t.server.url(release_path) }, { "signature", good } } } } } };
              t.change([&](ReleasePlan& p) { p.manifest = manifest.dump(); }); }, "linux-x86_64" },
        { "a manifest nested too deeply", [&](UpdateTaskTest& t) {
              json manifest = { { "version", "0.5.0" }, { "url", t.server.url(release_path) }, { "signature", good } };
              std::string text = manifest.dump();
              // Inserts a notes key with 100000 nested arrays just before the closing brace, far
              // beyond the 256 levels the expected error names.
              text.insert(text.size() - 1, ",\"notes\":" + std::string(100000, '[') + std::string(100000, ']'));
              t.change([&](ReleasePlan& p) { p.manifest = text; }); }, "nested deeper than 256 levels" },
        { "a manifest whose version is no version", [&](UpdateTaskTest& t) { t.offer("latest", good); }, "not a semantic version" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets the plan and the answer limit before each row, since earlier rows changed both.
        change([](ReleasePlan& plan) { plan = ReleasePlan {}; });
        answer_limit = limits::download_answer;
        row.arrange(*this);
        auto outcome = attempt();
        // outcome->value_or is evaluated only when the attempt wrongly succeeded, and then names
        // what it installed.
        ASSERT_FALSE(outcome) << "installed " << outcome->value_or("nothing");
        if (row.error) {
            EXPECT_NE(outcome.error().message.find(row.error), std::string::npos) << outcome.error().message;
        }
        // A refused or failed attempt leaves the old program intact and no extra file in the
        // folder.
        EXPECT_EQ(read_file(program), old_program);
        EXPECT_EQ(folder_entries(), std::vector<std::string> { "vorn-messenger" }) << "no new file is left behind";
    }
}

// Leaves what a replacement killed halfway through its download leaves: its unfinished new file.
std::filesystem::path leave_killed_replacement(std::filesystem::path const& program)
{
    // The child starts a replacement, writes half the new program, sends the temporary path
    // through the pipe and pauses. The parent reads the path and sends SIGKILL, so no destructor
    // or cleanup runs and the partial file stays behind.
    int ready[2];
    if (::pipe(ready) != 0)
        return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        auto replacement = ProgramReplacement::begin(program);
        if (!replacement || !replacement->write(std::string_view(new_program).substr(0, new_program.size() / 2)))
            ::_exit(1);
        std::string name = replacement->temporary_path().string();
        if (::write(ready[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
            ::_exit(1);
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // One read of at most 4096 bytes takes the whole path.
    std::string name(4096, '\0');
    // If fork failed no read is made. If the child exits early, the closed write ends make read
    // return 0. Either way the path comes back empty, which the caller asserts against.
    ssize_t got = child > 0 ? ::read(ready[0], name.data(), name.size()) : -1;
    ::close(ready[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    name.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return name;
}

TEST_F(UpdateTaskTest, AnAttemptFirstRemovesTheNewFileOfAReplacementKilledMidDownload)
{
    // Beside the program: names that only look like a new file's, and a new file's name on things
    // that are no regular file of this folder. All of them stay.
    TempDir elsewhere;
    // The symlink below points at this file in another folder, whose text must survive the
    // attempts.
    auto outside = elsewhere.path() / "kept";
    std::ofstream(outside) << "not ours";
    std::vector<std::string> const near_names { ".vorn-messenger.update-ABC", ".vorn-messenger.update-ABCDEF.keep",
        "vorn-messenger.update-ABCDEF", ".other.update-ABCDEF", ".vorn-messenger.update-AB_DEF" };
    for (auto const& name : near_names)
        std::ofstream(folder.path() / name) << "someone's";
    // A folder and a symlink carrying the new file's name form, plus such a file one folder down,
    // must also stay.
    std::filesystem::create_directory(folder.path() / ".vorn-messenger.update-FOLDER");
    std::filesystem::create_symlink(outside, folder.path() / ".vorn-messenger.update-LINKED");
    std::filesystem::create_directory(folder.path() / "below");
    std::ofstream(folder.path() / "below" / ".vorn-messenger.update-BELOW1") << "below";
    std::vector<std::string> kept = near_names;
    // Everything placed above plus the program is what the folder must hold after each attempt,
    // sorted to compare with the sorted listing.
    kept.insert(kept.end(), { ".vorn-messenger.update-FOLDER", ".vorn-messenger.update-LINKED", "below", "vorn-messenger" });
    std::ranges::sort(kept);

    struct Row {
        char const* name;
        unsigned file_status;
        bool installs;
    };
    // Both a failing and an installing attempt have to remove the leftover.
    for (auto const& row : { Row { "a download that fails", 404, false }, Row { "a download that installs", 200, true } }) {
        SCOPED_TRACE(row.name);
        std::ofstream(program, std::ios::binary | std::ios::trunc) << old_program;
        auto leftover = leave_killed_replacement(program);
        ASSERT_FALSE(leftover.empty()) << "the killed replacement named its new file";
        // Confirms the precondition: the killed child left a real partial file for the attempt to
        // find.
        ASSERT_TRUE(std::filesystem::is_regular_file(leftover)) << "the killed replacement left its new file";
        offer("0.5.0");
        change([&](ReleasePlan& plan) { plan.file_status = row.file_status; });
        auto outcome = attempt();
        EXPECT_EQ(outcome.has_value(), row.installs);
        EXPECT_FALSE(std::filesystem::exists(leftover)) << "the stale new file is gone";
        auto entries = folder_entries();
        std::ranges::sort(entries);
        EXPECT_EQ(entries, kept);
        EXPECT_EQ(read_file(program), row.installs ? new_program : old_program);
    }
    EXPECT_EQ(read_file(outside), "not ours");
    EXPECT_EQ(read_file(folder.path() / "below" / ".vorn-messenger.update-BELOW1"), "below");
}

// Periods the task asked to sleep; the first passes at once, the second lasts until the task is stopped.
struct RecordedSleep {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::seconds> periods;

    // The first call records its period and returns at once. Later calls wait on a 24-hour timer,
    // which in these tests ends only when the task is stopped.
    UpdateSleep sleeper()
    {
        return [this](std::chrono::seconds period) -> asio::awaitable<void> {
            std::size_t count;
            {
                std::lock_guard lock(mutex);
                periods.push_back(period);
                count = periods.size();
            }
            // Notifies after releasing the lock, so a woken waiter can take the mutex at once.
            changed.notify_all();
            if (count == 1)
                co_return;
            asio::steady_timer forever { co_await asio::this_coro::executor, 24h };
            co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        };
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Waits up to 15 s for at least count recorded periods and returns false on timeout.
        return changed.wait_for(lock, 15s, [&] { return periods.size() >= count; });
    }
};

TEST_F(UpdateTaskTest, AFailedDownloadIsTriedAgainAfterThePeriodAndEmitsNothing)
{
    offer("0.5.0");
    change([](ReleasePlan& plan) { plan.file_status = 404; });
    RecordedSleep sleep;
    EventLog events;
    {
        // Leaving this block destroys the task, stopping it while it waits in its second sleep.
        BackgroundTask task { runtime, update_task(*http, settings(), events.sink(), sleep.sleeper()) };
        ASSERT_TRUE(sleep.wait_for(2)) << "waited for the task to sleep after its second attempt";
    }
    // Both sleeps ask for 21600 s: one after the first attempt and one after the retry.
    EXPECT_EQ(sleep.periods, (std::vector<std::chrono::seconds> { 21600s, 21600s }));
    EXPECT_EQ(requests_to(manifest_path), 2u) << "checked at start, then once after the period";
    EXPECT_EQ(requests_to(release_path), 2u) << "each attempt downloads from the beginning";
    EXPECT_TRUE(events.entries().empty());
    EXPECT_EQ(read_file(program), old_program);
}

TEST_F(UpdateTaskTest, OneInstallEmitsTheInstalledVersionOnceAndEndsTheTask)
{
    offer("0.5.0-rc.2+build.7");
    RecordedSleep sleep;
    EventLog events;
    // Runs the task on a strand and waits on its future, so the test passes only if the task ends
    // by itself after installing.
    auto done = asio::co_spawn(asio::make_strand(runtime.executor()),
        update_task(*http, settings(), events.sink(), sleep.sleeper()), asio::use_future);
    ASSERT_EQ(done.wait_for(15s), std::future_status::ready) << "waited for the task to end after installing";
    // A newer release published afterwards is not looked at in this run.
    offer("0.9.0");
    EXPECT_TRUE(sleep.periods.empty());
    EXPECT_EQ(requests_to(manifest_path), 1u);
    ASSERT_EQ(events.entries().size(), 1u);
    EXPECT_EQ(events.entries()[0].name, "update-ready");
    EXPECT_EQ(events.entries()[0].payload, (json { { "version", "0.5.0-rc.2+build.7" } }));
    EXPECT_EQ(read_file(program), new_program);
}

TEST_F(UpdateTaskTest, NoTaskWithoutAKeyOrWhereTheProgramCannotBeReplaced)
{
    std::string const endpoint = server.url(manifest_path);
    // A key that is blank or only whitespace gives no settings rather than an error, meaning no
    // update task.
    for (auto const* blank : { "", "   ", "\n\t " }) {
        auto none = update_settings_for(blank, endpoint, "0.4.0", program);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
    }
    // A program path that does not exist, or no path at all, also gives no settings instead of an
    // error.
    auto missing = update_settings_for(signer.public_key_setting(), endpoint, "0.4.0", folder.path() / "no-such-program");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    auto unknown = update_settings_for(signer.public_key_setting(), endpoint, "0.4.0", std::nullopt);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
    if (::geteuid() != 0) {
        // An administrator bypasses folder permissions, so this row says something only for a user.
        ::chmod(folder.path().c_str(), 0555);
        auto locked = update_settings_for(signer.public_key_setting(), endpoint, "0.4.0", program);
        ::chmod(folder.path().c_str(), 0755);
        ASSERT_TRUE(locked);
        EXPECT_FALSE(*locked);
    }
    // A key that is not blank but does not parse is an error, not an absent task.
    EXPECT_FALSE(update_settings_for("not a key", endpoint, "0.4.0", program));
    auto ready = update_settings_for(signer.public_key_setting(), endpoint, "0.4.0", program);
    ASSERT_TRUE(ready && *ready);
    // Settings made from a good key keep the endpoint and program exactly as given.
    EXPECT_EQ((*ready)->endpoint, endpoint);
    EXPECT_EQ((*ready)->program, program);
}

}

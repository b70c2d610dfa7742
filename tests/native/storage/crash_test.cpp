// A writer killed at any moment leaves the document as it was before the write or as the write made it.
#include "storage/doc.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

StorageKey crash_key()
{
    StorageKey::Bytes bytes;
    bytes.fill(0x5a);
    return StorageKey { bytes };
}

// Version `n` of the document: big enough that a write takes a while, different in every version.
std::string version(std::uint64_t n)
{
    std::string text = "{\"version\":" + std::to_string(n) + ",\"pad\":\"";
    text.append(96 * 1024 + (n % 7) * 4096, static_cast<char>('a' + n % 26));
    text += "\"}";
    return text;
}

std::optional<std::uint64_t> version_of(std::string const& text)
{
    auto start = text.find(':');
    auto end = text.find(',');
    if (start == std::string::npos || end == std::string::npos)
        return std::nullopt;
    auto n = std::stoull(text.substr(start + 1, end - start - 1));
    if (text != version(n))
        return std::nullopt;
    return n;
}

TEST(DocumentCrash, KilledWriterLeavesTheOldOrTheNewDocument)
{
    TempDir dir;
    auto file = dir.path() / "messenger.bin";
    DocumentStore reader { file, crash_key() };
    ASSERT_TRUE(reader.write_document(version(0)));

    std::mt19937 random { std::random_device {}() };
    std::uint64_t next = 1;
    std::uint64_t previous = 0;
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        std::uint64_t first = next;
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            DocumentStore writer { file, crash_key() };
            for (std::uint64_t n = first;; ++n) {
                char started = 's';
                if (::write(progress[1], &started, 1) != 1)
                    ::_exit(2);
                if (!writer.write_document(version(n)))
                    ::_exit(3);
            }
        }
        ::close(progress[1]);

        // Let the child start one to three writes, then kill it somewhere inside the last one.
        int writes = std::uniform_int_distribution<int>(1, 3)(random);
        char mark;
        for (int i = 0; i < writes; ++i)
            ASSERT_EQ(::read(progress[0], &mark, 1), 1);
        auto spin = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
        auto until = std::chrono::steady_clock::now() + spin;
        while (std::chrono::steady_clock::now() < until) { }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

        // Writes started by the child: `first` .. `first + started - 1`; only the last may be unfinished.
        std::uint64_t started = writes;
        while (::read(progress[0], &mark, 1) == 1)
            ++started;
        ::close(progress[0]);

        auto text = reader.read_document();
        ASSERT_TRUE(text) << "round " << round << ": the document no longer opens";
        auto found = version_of(*text);
        ASSERT_TRUE(found) << "round " << round << ": the document is not one that was written";
        // Old: the last write that finished (in this round, or the document found after the last round).
        // New: the write that was running when the kill came.
        std::uint64_t last_started = first + started - 1;
        std::uint64_t old = started >= 2 ? last_started - 1 : previous;
        ASSERT_TRUE(*found == old || *found == last_started)
            << "round " << round << ": found version " << *found << ", expected " << old << " or " << last_started;
        previous = *found;
        next = last_started + 1;
    }
}

}

#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

// A writer whose work is killed at random moments, and how to tell what it left behind.
struct KilledWriter {
    // Runs in a child process: makes the writer, which writes version `n` and answers false when it
    // fails (the child then ends with a status of its own, which fails the round).
    std::function<std::function<bool(std::uint64_t n)>()> make_writer;
    // Runs after each kill: the version the stored state holds, or what is wrong with it.
    std::function<std::expected<std::uint64_t, std::string>()> stored_version;
    // Runs at the end of each round, to clear what a killed write may leave beside the state.
    std::function<void()> tidy = {};
};

// Runs `rounds` rounds. In each, a child process writes the next versions one after the other; once it
// has started one to three of them it is killed somewhere inside the last, up to `longest_wait` later.
// The stored state must then be the last version that finished or the one that was running: anything
// else (or a child that ended on its own) fails the test, naming the round. The caller stores version 0
// before.
void kill_writer_at_random_moments(KilledWriter const& writer, int rounds, std::chrono::microseconds longest_wait);

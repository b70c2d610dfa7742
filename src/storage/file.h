#pragma once

#include "error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// Reads the whole file; none when it is missing or cannot be read.
std::optional<std::vector<std::uint8_t>> read_whole_file(std::filesystem::path const& file);

// Replaces `file` with `bytes` in one step: writes `temporary`, flushes it to disk, renames it over
// `file` and flushes the folder, so a crash leaves the old file or the new one, never a mix.
// A failure answers the system's description of the error and leaves the old file as it was.
Result<void> replace_file(std::filesystem::path const& file, std::filesystem::path const& temporary, std::span<std::uint8_t const> bytes);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::span<std::uint8_t const> text);

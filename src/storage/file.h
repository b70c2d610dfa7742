#pragma once

#include "error.h"
#include "storage/bytes.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

// What reading a file answers: its content; none when nothing is there (or what is there is larger
// than asked for); or why it could not be read, which says nothing about what the file holds.
template<typename T>
using FileRead = std::expected<std::optional<T>, std::error_code>;

// Reads the whole file; none when it is missing or holds more than `max_bytes` (refused by its size,
// before it is read); an error when it is there but cannot be read (no file descriptor left, an I/O
// error, something other than a file in its place).
FileRead<ByteBuffer> read_whole_file(std::filesystem::path const& file, std::size_t max_bytes);
// The same into a text (its bytes unchecked), for a file whose content is opened where it lies.
FileRead<std::string> read_whole_file_text(std::filesystem::path const& file, std::size_t max_bytes);

// Removes `file` and flushes its folder, so that the removal survives a crash as a rename does; a file
// already missing is no error.
Result<void> remove_file(std::filesystem::path const& file);

// Replaces `file` with `bytes` in one step: writes `temporary`, flushes it to disk, renames it over
// `file` and flushes the folder, so a crash leaves the old file or the new one, never a mix.
// A failure answers the system's description of the error and leaves the old file as it was; a
// temporary file it had begun is removed.
Result<void> replace_file(std::filesystem::path const& file, std::filesystem::path const& temporary, std::span<std::uint8_t const> bytes);
// The same for a file written from `parts`, one after another.
Result<void> replace_file(std::filesystem::path const& file, std::filesystem::path const& temporary, std::span<std::span<std::uint8_t const> const> parts);

// One step of a folder listing: an entry's file name (its bytes as the system gives them), or why the
// entry could not be read.
using ListedEntry = std::expected<std::string, std::error_code>;

// Lists `folder` in the order the system yields its entries, "." and ".." left out; the system's error
// when it cannot be opened (`no_such_file_or_directory` when it is not there). An entry that cannot be
// read is listed as its error and the listing goes on.
std::expected<std::vector<ListedEntry>, std::error_code> list_folder(std::filesystem::path const& folder);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::span<std::uint8_t const> text);

#pragma once

#include <filesystem>
#include <optional>

// The file this process runs from, or none when the system does not say. Read it at start: once an
// update has replaced the file, the system names the old one as deleted.
std::optional<std::filesystem::path> running_program_path();

// True when this user may put a new file in the place of `program`: it is a regular file and its
// folder can be written to.
bool can_replace_program(std::filesystem::path const& program);

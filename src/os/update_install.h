#pragma once

#include "error.h"

#include <filesystem>
#include <string>
#include <string_view>

// A new program written beside the installed one, then put in its place in one rename, so that the
// program on disk is always the old one or the whole new one. Dropped before `commit`, the new file
// is removed and the old program stays.
class ProgramReplacement {
public:
    // Starts a new file in the folder of `program`, to get the program's permissions. The new files of
    // earlier replacements that never finished (the process was killed) are removed first.
    static Result<ProgramReplacement> begin(std::filesystem::path const& program);
    ProgramReplacement(ProgramReplacement&& other) noexcept;
    ProgramReplacement& operator=(ProgramReplacement&&) = delete;
    ~ProgramReplacement();

    // Appends `bytes` to the new file.
    Result<void> write(std::string_view bytes);
    // Everything written so far, read back from the new file.
    Result<std::string> read_back() const;
    // Makes the new file durable, renames it over the program and makes the rename durable.
    Result<void> commit();

    std::filesystem::path const& temporary_path() const { return m_temporary; }

private:
    ProgramReplacement(std::filesystem::path program, std::filesystem::path temporary, int descriptor, unsigned mode);

    std::filesystem::path m_program;
    std::filesystem::path m_temporary;
    int m_descriptor = -1;
    unsigned m_mode = 0;
    bool m_committed = false;
};

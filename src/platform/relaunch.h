#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Starting the installed application anew after this process has ended its event loop.
class Relauncher {
public:
    // Remembers the program this process runs from and its environment. Call at start, before an
    // update can replace the program.
    Relauncher();

    // Starts the program again. The new process waits for this one to end before it starts up, so
    // that the two never hold the data folder at once. Answers false when it could not be started.
    bool start_again() const;

private:
    std::optional<std::filesystem::path> m_program;
    std::vector<std::string> m_environment;
};

// In a process started by `start_again`: waits (a bounded while) until the process that started it
// has ended. Does nothing in a process started otherwise.
void wait_for_previous_copy();

#pragma once

#include "error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace limits {
// How long a started opener has to fail before it counts as having opened the link: openers of the
// xdg-open kind exit soon after handing the link over, while a browser started directly keeps running.
constexpr std::chrono::milliseconds opener_grace { 2000 };
}

// Opens links in the user's browser.
class Opener {
public:
    // Told the outcome of one `open_url`, once.
    using Done = std::move_only_function<void(Result<void>)>;

    virtual ~Opener() = default;
    // Hands `url` to the browser as one argument, through no shell, and never blocks. `done` learns the
    // outcome, perhaps on another thread: an `os` failure when the program cannot be started or exits
    // unsuccessfully within the grace period, success when it exits successfully or is still running
    // when the grace period ends.
    virtual void open_url(std::string const& url, Done done) = 0;
};

// The desktop's opener: $BROWSER when it is set, otherwise xdg-open. The program inherits no
// descriptor but standard input, output and error, and is reaped when it ends.
std::unique_ptr<Opener> make_desktop_opener(std::chrono::milliseconds grace = limits::opener_grace);

#pragma once

#include "error.h"

#include <memory>
#include <string>

// Opens links in the user's browser.
class Opener {
public:
    virtual ~Opener() = default;
    // Hands `url` to the browser as one argument, through no shell; does not wait for the browser.
    virtual Result<void> open_url(std::string const& url) = 0;
};

// The desktop's opener: $BROWSER when it is set, otherwise xdg-open.
std::unique_ptr<Opener> make_desktop_opener();

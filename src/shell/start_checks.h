#pragma once

#include <optional>
#include <string>

// What keeps the program from starting here, said in a sentence for the terminal (the program ends
// with it before it opens a window); none when nothing known stands in the way. It looks at who runs
// the program and at the display, which the web engine and the windows cannot do without.
std::optional<std::string> start_problem();

// Until `end_start_messages` is called, a fatal message of Qt or its web engine (a display that went,
// an engine that cannot be found) ends the program with one line saying it could not start, followed
// by that message, and exit status 1. Also keeps the web engine's dump of its settings, which every
// start would print, out of the terminal unless QT_LOGGING_RULES asks for it.
void begin_start_messages();
void end_start_messages();

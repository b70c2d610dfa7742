#pragma once

#include "shell/shell.h"

// The messenger's look where the shell draws its windows itself, in the light and the dark theme:
// the pages' own palette for the native parts, and behind each page its panel colour, the colour
// the page's own background has.
ThemeLook light_look();
ThemeLook dark_look();

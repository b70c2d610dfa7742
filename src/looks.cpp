/*
 * Builds each theme look from the page palette, using that palette's window colour behind the
 * page.
 */
#include "looks.h"

#include "shell/page.h"

namespace {

ThemeLook look(bool dark)
{
    QPalette const palette = page_palette(dark);
    return { palette.color(QPalette::Window), palette };
}

} // namespace

ThemeLook light_look()
{
    return look(false);
}

ThemeLook dark_look()
{
    return look(true);
}

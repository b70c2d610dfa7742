#pragma once

#include <string_view>

// Whether an OpenGL renderer, as the driver names it (GL_RENDERER), draws on the processor rather
// than on graphics hardware: Mesa's llvmpipe, softpipe and swrast, and the like.
bool is_software_renderer(std::string_view renderer);

// Chooses how the windows put the web views' frames on screen; called once the application object
// exists and before the first window. Without graphics hardware the engine draws each frame on the
// processor already, and handing it on through an OpenGL that also runs on the processor draws every
// frame of every window a second time, on every core: the windows then draw with the plain software
// painter instead. A choice made in QT_QUICK_BACKEND stands.
void choose_window_drawing();

/*
 * Picks how Qt Quick draws the windows. opengl_renderer makes a short-lived OpenGL context on an
 * offscreen surface and reads its GL_RENDERER string. is_software_renderer lower-cases that name
 * and looks for known processor-based renderers in it. choose_window_drawing switches to the
 * Software graphics API when there is no renderer or it is a software one. It leaves the choice
 * alone when either Qt Quick backend variable is set.
 */
#include "shell/graphics.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

bool is_software_renderer(std::string_view renderer)
{
    std::string lower(renderer);
    // Going through unsigned char keeps std::tolower defined for bytes above 127.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static constexpr std::array<std::string_view, 5> software { "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader" };
    // A substring test, so "LLVMpipe (LLVM ...)" counts once lower-cased.
    return std::ranges::any_of(software, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

namespace {

// The renderer of the OpenGL the windows would draw with; empty when none can be had.
std::string opengl_renderer()
{
    QOpenGLContext context;
    // The probe takes the shared context's format, so it sees the OpenGL the windows would share.
    if (auto* shared = QOpenGLContext::globalShareContext())
        context.setFormat(shared->format());
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return {};
    auto const* name = reinterpret_cast<char const*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    // The context is released before it and the surface are destroyed at the end of the scope.
    context.doneCurrent();
    return renderer;
}

} // namespace

void choose_window_drawing()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QT_QUICK_RHI_BACKEND"))
        return;
    // No OpenGL at all draws in software too.
    std::string renderer = opengl_renderer();
    if (renderer.empty() || is_software_renderer(renderer))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

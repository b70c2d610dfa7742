// Which OpenGL renderers draw on the processor, by the names drivers give them.

#include "shell/graphics.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct Renderer {
    std::string_view name;
    bool software;
};

TEST(Graphics, TellsSoftwareRenderersFromHardware)
{
    // Matching ignores case, as the upper-case row shows. A hardware name whose details carry the
    // same compiler version text as a software one stays hardware. An empty name counts as
    // hardware.
    Renderer const cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "LLVMPIPE (LLVM 11.0.1, 128 bits)", true },
        { "softpipe", true },
        { "Mesa DRI swrast", true },
        { "Software Rasterizer", true },
        { "Google SwiftShader", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
        { "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false },
        { "virgl (Mesa)", false },
        { "", false },
    };
    for (auto const& [name, software] : cases)
        EXPECT_EQ(is_software_renderer(name), software) << name;
}

} // namespace

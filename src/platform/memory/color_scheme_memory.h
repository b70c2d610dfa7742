#pragma once

#include "platform/color_scheme.h"

// A colour-scheme watch for tests: the preference is whatever the test set last.
class MemoryColorScheme final : public ColorSchemeWatch {
public:
    ColorScheme current() const override;
    void on_change(std::function<void(ColorScheme)> changed) override;

    // Sets the preference; the hook hears it when it differs from the one before.
    void set(ColorScheme scheme);

private:
    ColorScheme m_scheme = ColorScheme::no_preference;
    std::function<void(ColorScheme)> m_changed;
};

#include "os/attention.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace {

int shift(int origin, double offset, double scale)
{
    double product = offset * scale;
    if (std::isnan(product))
        product = 0;
    double target = static_cast<double>(origin) + std::trunc(product);
    target = std::clamp(target, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
        static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<int>(target);
}

} // namespace

WindowPosition shaken_position(WindowPosition origin, ShakeOffset offset, double scale)
{
    return { shift(origin.x, offset.x, scale), shift(origin.y, offset.y, scale) };
}

asio::awaitable<void> shake_window(Desktop& desktop, ThreadHop main, std::string label)
{
    auto attention = [&desktop, label] { desktop.request_attention(label, Attention::informational); };
    co_await run_through(main, std::move(attention));

    // Read in one go on the main thread, so that the two belong to the same moment.
    auto read_place = [&desktop, label] { return std::pair(desktop.outer_position(label), desktop.scale_factor(label)); };
    std::pair<std::optional<WindowPosition>, std::optional<double>> place = co_await run_through(main, std::move(read_place));
    if (!place.first || !place.second)
        co_return;
    WindowPosition const origin = *place.first;
    double const scale = *place.second;

    asio::steady_timer timer { co_await asio::this_coro::executor };
    for (ShakeOffset offset : shake_pattern) {
        auto move = [&desktop, label, step = shaken_position(origin, offset, scale)] { desktop.set_outer_position(label, step); };
        co_await run_through(main, std::move(move));
        timer.expires_after(limits::shake_step);
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Back to where this shake began, even if the user moved the window meanwhile.
    auto restore = [&desktop, label, origin] { desktop.set_outer_position(label, origin); };
    co_await run_through(main, std::move(restore));
}

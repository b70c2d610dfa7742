#include "os/attention.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace {

// The windows shaking now. A shake asked for while one runs on the same window joins it: it waits
// for that one to end, so overlapping BUZZes never leave the window where a later one began.
class Shaking {
public:
    bool begin(std::string const& label)
    {
        std::lock_guard lock { m_mutex };
        return m_labels.insert(label).second;
    }
    void end(std::string const& label)
    {
        std::lock_guard lock { m_mutex };
        m_labels.erase(label);
    }
    bool running(std::string const& label)
    {
        std::lock_guard lock { m_mutex };
        return m_labels.contains(label);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_labels;
};

Shaking& shaking()
{
    static Shaking instance;
    return instance;
}

struct ShakeTurn {
    std::string label;
    ~ShakeTurn() { shaking().end(label); }
};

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
    asio::steady_timer timer { co_await asio::this_coro::executor };
    if (!shaking().begin(label)) {
        while (shaking().running(label)) {
            timer.expires_after(limits::shake_step);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return;
    }
    ShakeTurn const turn { label };

    auto attention = [&desktop, label] { desktop.request_attention(label, Attention::informational); };
    co_await run_through(main, std::move(attention));

    // Read in one go on the main thread, so that the two belong to the same moment.
    auto read_place = [&desktop, label] { return std::pair(desktop.outer_position(label), desktop.scale_factor(label)); };
    std::pair<std::optional<WindowPosition>, std::optional<double>> place = co_await run_through(main, std::move(read_place));
    if (!place.first || !place.second)
        co_return;
    WindowPosition const origin = *place.first;
    double const scale = *place.second;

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

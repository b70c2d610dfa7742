#include "platform/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace {

// Xlib's handler of a broken connection ends the process, whichever display broke. The clock's
// display going away (say, the X server of a Wayland session) must only stop the clock, so the
// handler passes on every display but the one this thread is using for a clock at that moment.
thread_local Display* clock_display_in_use = nullptr;
XIOErrorHandler other_displays_handler = nullptr;

int on_broken_connection(Display* display)
{
    if (display == clock_display_in_use)
        return 0; // Xlib goes on to the display's exit handler, which marks the clock lost.
    return other_displays_handler ? other_displays_handler(display) : 0;
}

void install_broken_connection_handler()
{
    static std::once_flag installed;
    std::call_once(installed, [] { other_displays_handler = XSetIOErrorHandler(on_broken_connection); });
}

// Marks the display's use by a clock on this thread, for the handler above.
class InUse {
public:
    explicit InUse(Display* display) { clock_display_in_use = display; }
    ~InUse() { clock_display_in_use = nullptr; }
    InUse(InUse const&) = delete;
    InUse& operator=(InUse const&) = delete;
};

// The clock keeps a display connection of its own, opened on first use, so it answers whichever
// platform plugin Qt runs on.
class DisplayIdleClock final : public IdleClock {
public:
    ~DisplayIdleClock() override
    {
        if (!m_display)
            return;
        InUse in_use(m_display);
        XCloseDisplay(m_display);
    }

    double seconds_since_input() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_opened)
            open();
        if (!m_display || m_lost)
            return 0;
        InUse in_use(m_display);
        XScreenSaverInfo info {};
        if (!XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), &info) || m_lost)
            return 0;
        return static_cast<double>(info.idle) / 1000.0;
    }

private:
    static void on_lost(Display*, void* clock) { static_cast<DisplayIdleClock*>(clock)->m_lost = true; }

    void open()
    {
        m_opened = true;
        install_broken_connection_handler();
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        InUse in_use(display);
        XSetIOErrorExitHandler(display, on_lost, this);
        int event_base = 0;
        int error_base = 0;
        if (!XScreenSaverQueryExtension(display, &event_base, &error_base) || m_lost) {
            XCloseDisplay(display);
            return;
        }
        m_display = display;
    }

    std::mutex m_mutex;
    bool m_opened = false;
    bool m_lost = false;
    Display* m_display = nullptr;
};

} // namespace

std::unique_ptr<IdleClock> make_display_idle_clock()
{
    return std::make_unique<DisplayIdleClock>();
}

// Watches what the test's X display shows of each window as it comes up: frame_watch FOLDER [MS].
// Every top-level window mapped on the display (no window manager between), and every popup (a menu,
// a tooltip), is read back from the server again and again, as fast as the server answers, for MS
// milliseconds (3000 unless given) from the moment it is mapped. Each read that differs from the one
// before is a frame; a frame is light when more than a third of its pixels are light (each colour
// channel at least 0xd8), as a page or a window background of the light theme is. The first three
// frames of each window (the first one what the window showed when it was mapped) and its first light
// frame are saved in FOLDER as <window>-1.png, -2.png, -3.png and <window>-light.png, and the last
// frame of its watch as <window>-last.png.
//
// It writes "ready" once it listens to the display, "mapped <window> window|popup <title>" for each
// window it starts watching, "frame <window> <ms> <light per mille> <#rrggbb>" for each frame (the
// colour is the one most of its pixels have), and, when the watch of a window ends, "watched <window>
// <frames> <light frames> <title>". A window that goes away ends its watch early; one mapped again is
// watched again. The program ends when its input closes.

#include <QImage>
#include <QString>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How many of each window's first frames are saved.
constexpr int kept_frames = 3;

struct Watched {
    std::string title;
    Clock::time_point mapped;
    std::vector<std::uint8_t> last;
    int width = 0;
    int height = 0;
    int frames = 0;
    int light_frames = 0;
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> owned(T* reply)
{
    return Reply<T>(reply, &std::free);
}

std::string hex(xcb_window_t window)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

xcb_atom_t atom(xcb_connection_t* connection, char const* name)
{
    auto reply = owned(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, false, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's title as the program set it (_NET_WM_NAME, else WM_NAME); "-" when it has none.
std::string title_of(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t net_name, xcb_atom_t utf8)
{
    for (auto [property, type] : { std::pair { net_name, utf8 }, std::pair { xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING) } }) {
        auto reply = owned(xcb_get_property_reply(connection, xcb_get_property(connection, false, window, property, type, 0, 256), nullptr));
        if (reply && xcb_get_property_value_length(reply.get()) > 0)
            return std::string(static_cast<char const*>(xcb_get_property_value(reply.get())), std::size_t(xcb_get_property_value_length(reply.get())));
    }
    return "-";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: frame_watch FOLDER [MS]\n");
        return 2;
    }
    std::string const folder = argv[1];
    auto const watch_for = std::chrono::milliseconds(argc == 3 ? std::atoi(argv[2]) : 3000);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    xcb_setup_t const* setup = xcb_get_setup(connection);
    xcb_screen_t const* screen = xcb_setup_roots_iterator(setup).data;
    // The pixels are read as the server keeps them: 32 bits each, blue, green, red and one unused byte.
    bool four_bytes = false;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
        four_bytes = four_bytes || (format.data->depth == screen->root_depth && format.data->bits_per_pixel == 32);
    if (screen->root_depth != 24 || !four_bytes || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        std::fprintf(stderr, "the display must have 24-bit colour in 32-bit pixels, least significant byte first\n");
        return 1;
    }
    xcb_atom_t const net_name = atom(connection, "_NET_WM_NAME");
    xcb_atom_t const utf8 = atom(connection, "UTF8_STRING");
    std::uint32_t const mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); // the server has taken it
    say("ready");

    std::map<xcb_window_t, Watched> watched;
    auto save = [&](xcb_window_t id, Watched const& window, std::string const& name) {
        QImage const picture(window.last.data(), window.width, window.height, window.width * 4, QImage::Format_RGB32);
        picture.save(QString::fromStdString(folder + "/" + hex(id) + "-" + name + ".png"), "PNG");
    };
    auto finish = [&](std::map<xcb_window_t, Watched>::iterator at) {
        if (at->second.frames > 0)
            save(at->first, at->second, "last");
        say("watched " + hex(at->first) + " " + std::to_string(at->second.frames) + " " + std::to_string(at->second.light_frames) + " " + at->second.title);
        return watched.erase(at);
    };
    for (;;) {
        // The input closing ends the program; while nothing is watched, it waits for the display.
        pollfd waits[2] = { { STDIN_FILENO, POLLIN, 0 }, { xcb_get_file_descriptor(connection), POLLIN, 0 } };
        if (poll(waits, 2, watched.empty() ? -1 : 0) < 0)
            return 1;
        if (waits[0].revents) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return 0;
        }
        while (auto* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto const* map = reinterpret_cast<xcb_map_notify_event_t const*>(event);
                if (map->event == screen->root && !watched.contains(map->window)) {
                    Watched& window = watched[map->window];
                    window.title = title_of(connection, map->window, net_name, utf8);
                    window.mapped = Clock::now();
                    say("mapped " + hex(map->window) + (map->override_redirect ? " popup " : " window ") + window.title);
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            return 1;
        for (auto at = watched.begin(); at != watched.end();) {
            auto const since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at->second.mapped);
            if (since > watch_for) {
                at = finish(at);
                continue;
            }
            xcb_window_t const id = at->first;
            auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
            auto image = geometry
                ? owned(xcb_get_image_reply(connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, geometry->width, geometry->height, ~0u), nullptr))
                : owned<xcb_get_image_reply_t>(nullptr);
            if (!image) { // gone, or not viewable any more
                at = finish(at);
                continue;
            }
            std::uint8_t const* data = xcb_get_image_data(image.get());
            int const length = xcb_get_image_data_length(image.get());
            Watched& window = at->second;
            if (window.last.size() == std::size_t(length) && std::memcmp(window.last.data(), data, std::size_t(length)) == 0) {
                ++at;
                continue;
            }
            window.last.assign(data, data + length);
            window.width = geometry->width;
            window.height = geometry->height;
            std::size_t const pixels = std::size_t(length) / 4;
            std::size_t light = 0;
            std::unordered_map<std::uint32_t, std::size_t> colours;
            for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
                std::uint8_t const* bgr = data + pixel * 4;
                light += bgr[0] >= 0xd8 && bgr[1] >= 0xd8 && bgr[2] >= 0xd8;
                ++colours[std::uint32_t(bgr[2]) << 16 | std::uint32_t(bgr[1]) << 8 | bgr[0]];
            }
            int const per_mille = pixels ? int(light * 1000 / pixels) : 0;
            std::uint32_t most = 0;
            std::size_t most_seen = 0;
            for (auto [colour, seen] : colours) {
                if (seen > most_seen)
                    std::tie(most, most_seen) = std::tuple(colour, seen);
            }
            char dominant[8];
            std::snprintf(dominant, sizeof dominant, "#%06x", most);
            bool const is_light = per_mille > 333;
            ++window.frames;
            say("frame " + hex(id) + " " + std::to_string(since.count()) + " " + std::to_string(per_mille) + " " + dominant);
            if (window.frames <= kept_frames)
                save(id, window, std::to_string(window.frames));
            if (is_light && window.light_frames == 0)
                save(id, window, "light");
            window.light_frames += is_light;
            ++at;
        }
    }
}

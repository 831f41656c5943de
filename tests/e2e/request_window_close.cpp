// Asks an X11 window to close the way a window manager does when the user clicks its close
// button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to the window's own
// client. Unlike destroying the window or killing its client, this lets the program run its
// own close handling, and it needs no window manager.
// Usage: request_window_close WINDOW_ID   (decimal or 0x-hex; the display comes from $DISPLAY)
// Exits 0 once the X server has accepted the message; 1 when the window is gone or does not
// take WM_DELETE_WINDOW, 2 on a usage error.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The atom for NAME on CONNECTION, or XCB_ATOM_NONE when the server does not answer.
xcb_atom_t atom_named(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether WINDOW lists PROTOCOL in its WM_PROTOCOLS property; a client that does not would not
// understand the message.
bool window_takes(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t wm_protocols,
                  xcb_atom_t protocol) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, wm_protocols, XCB_ATOM_ATOM, 0, 64);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == protocol) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: request_window_close WINDOW_ID\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || parsed == 0 || parsed > UINT32_MAX) {
        std::fprintf(stderr, "request_window_close: not a window id: %s\n", argv[1]);
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(parsed);

    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        std::fprintf(stderr, "request_window_close: cannot open the display\n");
        return 1;
    }

    const xcb_atom_t wm_protocols = atom_named(connection.get(), "WM_PROTOCOLS");
    const xcb_atom_t wm_delete_window = atom_named(connection.get(), "WM_DELETE_WINDOW");
    if (wm_protocols == XCB_ATOM_NONE || wm_delete_window == XCB_ATOM_NONE) {
        std::fprintf(stderr, "request_window_close: the X server did not name the atoms\n");
        return 1;
    }
    if (!window_takes(connection.get(), window, wm_protocols, wm_delete_window)) {
        std::fprintf(stderr, "request_window_close: window %s does not take WM_DELETE_WINDOW\n",
                     argv[1]);
        return 1;
    }

    // The wire form of a client message is exactly 32 bytes, which xcb_send_event copies.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = wm_protocols;
    message.data.data32[0] = wm_delete_window;
    message.data.data32[1] = XCB_CURRENT_TIME;
    static_assert(sizeof message == 32);

    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&message));
    const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(connection.get(), sent), &std::free);
    if (error) {
        std::fprintf(stderr, "request_window_close: the X server refused the message (error %d)\n",
                     static_cast<int>(error->error_code));
        return 1;
    }
    return 0;
}

#include "wayland_activation.hpp"

#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <cstdint>
#include <cstring>

#include <wayland-client.h>

namespace restarter_gui {

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
    auto* activation = static_cast<xdg_activation_v1**>(data);
    if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        *activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER{on_global, on_global_remove};

} // namespace

bool activate_with_token(QWindow* window, const std::string& token) {
    if (window == nullptr || token.empty() || QGuiApplication::platformName() != "wayland") {
        return false;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
    if (display == nullptr || surface == nullptr) {
        return false;
    }
    // The registry on a queue of its own: the round trip then dispatches its events alone and
    // none of Qt's, which Qt reads on its own threads.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* display_on_queue = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display_on_queue), queue);
    wl_registry* registry = wl_display_get_registry(display_on_queue);
    xdg_activation_v1* activation = nullptr;
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &activation);
    const bool offered = wl_display_roundtrip_queue(display, queue) >= 0 && activation != nullptr;
    if (offered) {
        xdg_activation_v1_activate(activation, token.c_str(), surface);
    }
    if (activation != nullptr) {
        xdg_activation_v1_destroy(activation);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(display_on_queue);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
    return offered;
}

} // namespace restarter_gui

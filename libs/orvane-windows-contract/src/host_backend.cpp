#include <orvane/windows/host_backend.h>

#include <spdlog/spdlog.h>

#include <atomic>

#include "process_state.h"

namespace orvane::windows {
namespace {


WebViewError not_installed() { return WebViewError::web_view("Windows host backend is not installed"); }

}  // namespace

void install_host_backend(std::shared_ptr<WindowsHostBackend> backend) {
    // A null backend would turn every later call into a crash; leave the slot empty.
    if (!backend) return;
    const detail::StateRef state;
    auto& cell = state->backend;
    if (cell.claimed.test_and_set(std::memory_order_acq_rel)) {
        spdlog::warn("Windows host backend is already installed; ignoring replacement");
        return;  // the new backend is released here
    }
    cell.backend = std::move(backend);
    cell.published.store(true, std::memory_order_release);
}

std::expected<std::shared_ptr<WindowsHostBackend>, WebViewError> host_backend() {
    const detail::StateRef state;
    if (!state->backend.published.load(std::memory_order_acquire)) return std::unexpected(not_installed());
    return state->backend.backend;
}

BackendResult backend_close_surface(std::string_view surface_id) {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->close_surface(surface_id);
}

BackendResult backend_present_group_main(std::string_view webtag) {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->present_group_main(webtag);
}

std::expected<SurfaceWindowInfo, WebViewError> backend_surface_window_info(std::string_view webtag) {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->surface_window_info(webtag);
}

bool backend_is_surface_open(std::string_view surface_id) {
    auto backend = host_backend();
    return backend && (*backend)->is_surface_open(surface_id);
}

BackendResult backend_hide_surface_window(std::string_view webtag) {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->hide_surface_window(webtag);
}

void backend_repaint_surface_header(std::string_view item_id) {
    if (auto backend = host_backend()) (void)(*backend)->repaint_surface_header(item_id);
}

bool backend_post_to_window_thread(WindowHandle window, WindowTask task) {
    auto backend = host_backend();
    if (!backend) return false;  // the task is released unrun
    return (*backend)->post_to_window_thread(window, std::move(task));
}

bool backend_forget_surface_placement(std::string_view webtag) {
    auto backend = host_backend();
    return backend && (*backend)->forget_surface_placement(webtag);
}

BackendResult backend_restore_main_group() {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->restore_main_group();
}

std::optional<std::string> backend_main_window_owner_key() {
    auto backend = host_backend();
    if (!backend) return std::nullopt;
    return (*backend)->main_window_owner_key();
}

BackendResult backend_present_aside_surface(std::string_view webtag, std::string_view title,
                                            std::string_view surface_id, std::uint8_t edge) {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->present_aside_surface(webtag, title, surface_id, edge);
}

BackendResult backend_present_surface_with_edge(std::string_view webtag, std::string_view title,
                                                std::string_view surface_id, std::uint8_t edge,
                                                std::uint32_t preferred_width, std::uint32_t preferred_height) {
    auto backend = host_backend();
    if (!backend) return std::unexpected(backend.error());
    return (*backend)->present_surface_with_edge(webtag, title, surface_id, edge, preferred_width, preferred_height);
}

}  // namespace orvane::windows

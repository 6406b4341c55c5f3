/*
 * Installs the host's bundle of services, handing each member to the install function of its own
 * area. The bundle is first checked member by member in a fixed order, and the first empty one
 * ends the call with an error that names it, so several gaps show up one call at a time. Nothing
 * is installed until all checks have passed.
 */
#include "orvane/ovapp/manager/ovapp_services.h"

#include <string_view>
#include <utility>

namespace orvane::ovapp {
namespace {

// Copies the name into the error, which therefore owns its text and can outlive the call.
std::unexpected<MissingOvappService> missing(std::string_view member) {
    return std::unexpected(MissingOvappService{std::string(member)});
}

}  // namespace

std::expected<void, MissingOvappService> install_ovapp_services(OvappServices services) {
    // Checked as a whole first: a half-installed bundle would mix this host's
    // neighbours with whatever an earlier one left.
    if (!services.surface_host) return missing("surface_host");
    if (!services.page_webviews) return missing("page_webviews");
    if (!services.url_handler) return missing("url_handler");
    if (!services.url_surface_content) return missing("url_surface_content");
    if (!services.surface_close) return missing("surface_close");
    if (!services.surface_context_change) return missing("surface_context_change");
    if (!services.page_visibility) return missing("page_visibility");
    if (!services.first_frame) return missing("first_frame");
    if (!services.surface_presenter) return missing("surface_presenter");
    if (!services.pull_down_indicator) return missing("pull_down_indicator");
    if (!services.native_components) return missing("native_components");
    if (!services.component_release) return missing("component_release");
    // No step from here on reports a failure to the caller, and each one moves its member out of
    // the bundle. A member added to the bundle needs a check above as well as an install here, or
    // an empty one would be passed on unnoticed.
    install_surface_host(std::move(services.surface_host));
    install_page_webview_factory(std::move(services.page_webviews));
    install_url_handler(std::move(services.url_handler));
    install_url_surface_content_provider(std::move(services.url_surface_content));
    install_surface_close_handler(std::move(services.surface_close));
    install_surface_context_change_hook(std::move(services.surface_context_change));
    install_page_visibility_handler(std::move(services.page_visibility));
    install_first_frame_handler(std::move(services.first_frame));
    install_surface_presenter(std::move(services.surface_presenter));
    install_pull_down_indicator(std::move(services.pull_down_indicator));
    bridge::install_native_component_host(std::move(services.native_components));
    install_page_component_release(std::move(services.component_release));
    return {};
}

}  // namespace orvane::ovapp

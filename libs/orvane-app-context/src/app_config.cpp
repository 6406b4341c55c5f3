/*
 * Turns the configuration enumerations into lowercase words, returned as views of string literals
 * that stay valid for the whole run. Two-valued enumerations test one enumerator and give the
 * other word for anything else, while the switches end in an empty view.
 */
#include "orvane/app_context/app_config.h"

namespace orvane::app_context {

std::string_view to_string(AppearancePreference v) {
    switch (v) {
        case AppearancePreference::Auto: return "auto";
        case AppearancePreference::Light: return "light";
        case AppearancePreference::Dark: return "dark";
    }
    return {};
}

std::string_view to_string(ServiceEnv v) { return v == ServiceEnv::Dev ? "dev" : "prod"; }

std::string_view to_string(HostUpdateChannel v) { return v == HostUpdateChannel::Direct ? "direct" : "store"; }

std::string_view to_string(PanelPosition v) {
    switch (v) {
        case PanelPosition::Left: return "left";
        case PanelPosition::Right: return "right";
        case PanelPosition::Top: return "top";
        case PanelPosition::Bottom: return "bottom";
    }
    return {};
}

std::string_view to_string(PanelContentKind v) { return v == PanelContentKind::Ovapp ? "ovapp" : "terminal"; }

}  // namespace orvane::app_context

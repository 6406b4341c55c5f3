#include "orvane/ovapp/bridge/page_messages.h"

#include <nlohmann/json.hpp>

#include <orvane/base/json_reader.h>
#include <orvane/base/text.h>
#include <orvane/log/tagged_log.h>

#include "orvane/ovapp/bridge/dispatch.h"
#include "bridge/process_state.h"
#include "common/log_line.h"

namespace orvane::ovapp::bridge {
namespace {

std::uint8_t console_level(const nlohmann::json& message) {
    const auto found = message.find("level");
    if (found == message.end() || !found->is_string()) return 2;
    const auto& level = found->get_ref<const std::string&>();
    if (level == "error") return 4;
    if (level == "warn") return 3;
    if (level == "debug") return 1;
    if (level == "verbose") return 0;
    return 2;
}

bool marked(const nlohmann::json& value, const char* marker) {
    if (!value.is_object()) return false;
    const auto found = value.find(marker);
    return found != value.end() && found->is_boolean() && found->get<bool>();
}

const std::string* text_member(const nlohmann::json& value, const char* key) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Whether a page's message can be a console or component envelope: only then
// is it read whole here. A marker key is either written out in the text or
// made with a \u escape; any other message is a bridge frame, which its
// admission reads once (a second whole read of every frame, into a tree, cost
// more than the admission itself).
bool may_be_envelope(std::string_view text) {
    return text.find("__orvane_") != std::string_view::npos || text.find("\\u") != std::string_view::npos;
}

void log_dispatch_failure(const PageMessageTarget& target, const std::expected<void, OvAppError>& outcome) {
    if (outcome) return;
    const auto& page = target.endpoint ? target.endpoint->page() : target.page;
    if (target.gone && target.gone())
        log_page_line(page, log::LogTag::Native, log::Level::Debug, "Dropping view message after page unload");
    else
        log_page_line(page, log::LogTag::Native, log::Level::Error, "Invalid postMessage: " + to_string(outcome.error()));
}

}  // namespace

void log_page_line(const PageIdentity& page, log::LogTag tag, log::Level level, std::string message) {
    log::PendingLogRecord entry(tag, ovapp::detail::escape_log_text(message));
    entry.record().set_appid(page.app_id).set_path(page.path).set_level(level);
}

void install_native_component_host(std::shared_ptr<NativeComponentHost> host) {
    ovapp::detail::BridgeStateRef()->installed.replace(&ovapp::detail::BridgeInstalled::native_component_host,
                                                        std::move(host));
}

void log_console_line(const PageIdentity& page, std::uint8_t level, std::string_view text) {
    static constexpr log::Level kLevels[] = {log::Level::Debug, log::Level::Debug, log::Level::Info, log::Level::Warn,
                                             log::Level::Error};
    log_page_line(page, log::LogTag::OVView, kLevels[level < 5 ? level : 2], std::string(text));
}

void forward_native_component_message(const PageIdentity& page, const void* delegate, std::string payload) {
    auto host = ovapp::detail::BridgeStateRef()->installed.get(&ovapp::detail::BridgeInstalled::native_component_host);
    if (!host) {
        log_page_line(page, log::LogTag::Native, log::Level::Debug,
                 "no native-component host registered; dropping component message");
        return;
    }
    host->forward(delegate, std::move(payload));
}

std::optional<std::string> origin_of(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return base::ascii_lower(uri.substr(0, host_end));
}

void on_page_web_message(const PageMessageTarget& target, std::string_view text, const WebMessageSender& sender) {
    const auto& page = target.endpoint ? target.endpoint->page() : target.page;
    // Another frame (an iframe of any origin) or a document of another origin
    // never reaches the page's console, components or bridge.
    if (!sender.main_frame || (target.origin && origin_of(sender.source_uri) != target.origin)) {
        log_page_line(page, log::LogTag::Native, log::Level::Debug, "Dropping web message from another frame or origin");
        return;
    }
    const auto document_generation = sender.document_generation;
    // One parse serves both markers; a text that is not JSON is a bridge frame
    // (and refused by admission).
    if (may_be_envelope(text)) {
        if (auto value = json::parse_document(text, [](json::Reader& r) { return r.read_any(); }); value) {
            if (marked(*value, "__orvane_console__")) {
                if (const auto* message = text_member(*value, "message")) {
                    log_console_line(page, console_level(*value), *message);
                    return;
                }
            }
            if (marked(*value, "__orvane_native_component__")) {
                if (const auto* payload = text_member(*value, "payload")) {
                    forward_native_component_message(page, target.delegate, *payload);
                    return;
                }
            }
        }
    }
    if (!target.endpoint) {
        log_page_line(page, log::LogTag::Native, log::Level::Debug, "Dropping view message after page unload");
        return;
    }
    auto outcome = [&]() -> std::expected<void, OvAppError> {
        auto admitted = admit_inbound_frame(*target.endpoint, text);
        if (!admitted) return std::unexpected(admitted.error());
        // Bound sessions speak through the browser's document path only.
        if (admitted->bound)
            return std::unexpected(OvAppError::bridge("bound V3 frames must enter through the browser document path"));
        return dispatch_inbound_frame(target.endpoint, document_generation, std::move(*admitted));
    }();
    log_dispatch_failure(target, outcome);
}

bool take_page_web_message_now(const PageMessageTarget& target, std::string_view text,
                               const WebMessageSender& sender) {
    if (!target.endpoint || !sender.main_frame || may_be_envelope(text)) return false;
    if (target.origin && origin_of(sender.source_uri) != target.origin) return false;
    auto admitted = admit_inbound_frame(*target.endpoint, text);
    if (!admitted || !dispatches_to_logic_only(*target.endpoint, *admitted)) return false;
    log_dispatch_failure(target, dispatch_inbound_frame(target.endpoint, sender.document_generation, std::move(*admitted)));
    return true;
}

}  // namespace orvane::ovapp::bridge

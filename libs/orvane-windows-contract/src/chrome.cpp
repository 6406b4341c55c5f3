#include <orvane/windows/chrome.h>

namespace orvane::windows {

ChromeEvent chrome_event_with_payload(ChromeEvent event, nlohmann::ordered_json payload) {
    event.payload = std::move(payload);
    return event;
}

}  // namespace orvane::windows

#pragma once
// The shell chrome's records that the contract carries between the window host,
// the chrome and the shell runtime.
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

namespace orvane::windows {

// An optional JSON payload held behind a pointer, so that this header needs only
// the JSON library's declarations. Reads like std::optional: test it, then use
// * or ->; a copy copies the value.
class ChromePayload {
public:
    ChromePayload() noexcept;
    ChromePayload(std::nullopt_t) noexcept;
    ChromePayload(nlohmann::ordered_json value);
    ChromePayload(const ChromePayload& other);
    ChromePayload(ChromePayload&& other) noexcept;
    ChromePayload& operator=(const ChromePayload& other);
    ChromePayload& operator=(ChromePayload&& other) noexcept;
    ~ChromePayload();

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    nlohmann::ordered_json& operator*() const noexcept { return *value_; }
    nlohmann::ordered_json* operator->() const noexcept { return value_.get(); }

    friend bool operator==(const ChromePayload& a, const ChromePayload& b);
    friend bool operator==(const ChromePayload& a, const nlohmann::ordered_json& b);

private:
    std::unique_ptr<nlohmann::ordered_json> value_;
};

// A user action on the chrome: a name (such as "tabbar.click") and a JSON
// payload. An absent payload reads as an empty object. Payload members keep
// their insertion order.
struct ChromeEvent {
    std::string name;
    std::optional<std::string> text{};         // none in events the chrome makes
    ChromePayload payload{};                   // absent when the event is made
    std::shared_ptr<const ChromeEvent> next{};  // none in events the chrome makes
    bool at_pointer = false;                   // opens something at the pointer

    friend bool operator==(const ChromeEvent& a, const ChromeEvent& b) {
        const bool next_equal = (!a.next && !b.next) || (a.next && b.next && *a.next == *b.next);
        return a.name == b.name && a.text == b.text && a.payload == b.payload &&
               a.at_pointer == b.at_pointer && next_equal;
    }
};

// Replaces the event's payload with `payload` (the previous one is released) and
// returns the event.
ChromeEvent chrome_event_with_payload(ChromeEvent event, nlohmann::ordered_json payload);

// The chrome panel's operations (adjust rectangle, build items, paint, paint rows,
// hit test, key lookup, pointer, scroll). The chrome library declares them on a
// class derived from this one; the window host installs one shared, field-less
// implementation with install_chrome_panel_ops and the chrome reads it back with
// installed_chrome_panel_ops. This library only stores and copies the pointer.
class ChromePanelOps {
public:
    virtual ~ChromePanelOps() = default;
};

}  // namespace orvane::windows

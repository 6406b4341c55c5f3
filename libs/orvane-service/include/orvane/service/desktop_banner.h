#pragma once
// Desktop banners: a small card outside the host window with up to two
// buttons, shown by the platform's banner service and answered by the user.
//
// With a display the host installs the platform's banners (drawn as windows,
// answered by the user). Headless it installs the scripted recorder: each
// banner is written to the log and answered from its script; with the script
// used up (the host's starts empty) the answer is "banner waiter dropped", so
// nothing that waits for a user's choice goes ahead.
//
// Threads: any thread; await_choice blocks only its caller.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::service {

struct BannerAction {
    std::string id;
    std::string label;
    std::uint8_t style = 0;  // 0 default, 1 primary, 2 destructive
};

struct BannerRequest {
    // 0: no time-out; none: 5000 ms for a banner without actions.
    std::optional<std::uint32_t> timeout_ms;
    std::string key;
    std::string title;
    std::string message;
    std::vector<BannerAction> actions;  // at most two
    std::uint64_t id = 0;               // 0: none
    bool background = false;
};

// The id of the action the user chose; none when the banner was dismissed.
using BannerChoice = std::optional<std::string>;

// Why a banner gave no choice; the text is the display text.
struct DesktopBannerError {
    enum class Kind : std::uint8_t {
        NotInstalled,   // "desktop banner service is not installed"
        ShowFailed,     // the platform's text: the banner could not be shown
        WaiterDropped,  // "banner waiter dropped": it went away unanswered
        Failed,         // the platform's text: the shown banner failed
    };
    Kind kind = Kind::ShowFailed;
    std::string text;
    friend bool operator==(const DesktopBannerError&, const DesktopBannerError&) = default;
};
inline const std::string& to_string(const DesktopBannerError& error) { return error.text; }

class DesktopBanners {
public:
    virtual ~DesktopBanners() = default;
    // Shows the banner; the ticket names it to await_choice. Errors:
    // ShowFailed with the platform's text.
    virtual std::expected<std::uint64_t, DesktopBannerError> show(const BannerRequest& request) = 0;
    // Blocks until the user answered the banner of `ticket`. Errors:
    // WaiterDropped when the banner went away unanswered, Failed when it failed.
    virtual std::expected<BannerChoice, DesktopBannerError> await_choice(std::uint64_t ticket) = 0;
};

// Fills the process-wide slot unless it is filled (first wins).
void install_desktop_banners(std::shared_ptr<DesktopBanners> banners);
// The installed service, or NotInstalled.
std::expected<std::shared_ptr<DesktopBanners>, DesktopBannerError> desktop_banners();

// The platform's banner queue and windows: an action answers its id; a
// dismissal, time-out or replacement answers none; a banner that could not be
// shown answers its error.
std::shared_ptr<DesktopBanners> platform_desktop_banners();

// One scripted answer, used by the banner shown next.
struct ScriptedBannerAnswer {
    enum class Kind : std::uint8_t { Choose, Dismiss, ShowFails, WaiterDropped };
    Kind kind = Kind::WaiterDropped;
    std::string text;  // Choose: the action id; ShowFails: the error
};

// The recorder: logs "desktop banner shown: {key} | {title} | {message}" (and
// the failure of a banner that could not be shown) and answers from its script.
class ScriptedDesktopBanners final : public DesktopBanners {
public:
    explicit ScriptedDesktopBanners(std::vector<ScriptedBannerAnswer> script = {});
    std::expected<std::uint64_t, DesktopBannerError> show(const BannerRequest& request) override;
    std::expected<BannerChoice, DesktopBannerError> await_choice(std::uint64_t ticket) override;
    // Every request shown or refused, in order.
    std::vector<BannerRequest> requests() const;

private:
    mutable std::mutex mutex_;
    std::vector<ScriptedBannerAnswer> script_;  // next answer first
    std::size_t next_ = 0;
    std::vector<BannerRequest> requests_;
    std::vector<ScriptedBannerAnswer> pending_;  // by ticket - 1
};

}  // namespace orvane::service

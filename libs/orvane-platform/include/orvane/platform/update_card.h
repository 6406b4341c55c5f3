#pragma once
// The update card and the update callout: the two small windows through which
// the host offers a ready update of itself. The card sits centred over the
// main window with the product's icon, name, version and size, the release
// notes and the buttons "Later" and "Restart Now" (or "Open Store"); the
// callout is a dark notice at the main window's bottom-left corner that opens
// the card when clicked. Each runs on a thread of its own ("orvane-upd-card",
// "orvane-upd-call") with its own message loop; other threads reach them only
// by posted messages.
//
// Threads: any thread. The pending request and the callout identity are
// behind locks held only to copy values in or out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

struct UpdateCardRequest {
    std::optional<std::uint64_t> size;  // bytes
    std::string product_name;
    std::string version;
    std::vector<std::string> release_notes;
    std::string locale;
    std::optional<std::filesystem::path> icon_path;
    std::optional<std::string> store_url;
    bool open_store = false;
    friend bool operator==(const UpdateCardRequest&, const UpdateCardRequest&) = default;
};

// The lower-cased locale begins with "zh" (shared with the Control-session indicator).
bool locale_is_zh(std::string_view locale);

struct UpdateCardTexts {
    std::string title, later, action, notes_heading, callout_title, callout_line;
};
// The card's and the callout's texts for a product, a locale and the kind of update.
UpdateCardTexts update_card_texts(std::string_view product_name, std::string_view locale, bool open_store);

// "1023 B", "1 KB", "1.0 MB", "1.0 GB".
std::string format_update_size(std::uint64_t bytes);
// "v" + version, " · ", the size; either part may be missing.
std::string update_card_subtitle(const UpdateCardRequest& request);

// `version`, `size`, `releaseNotes`, `openStore` and `storeUrl` of a
// description; every field keeps its default for text that is not JSON.
UpdateCardRequest parse_update_card_info(std::string_view description_json);
// "AppIcon.png" in the asset folder, else "app.orvane.browser/public/Orvane.png".
std::optional<std::filesystem::path> find_update_card_icon(const std::filesystem::path& asset_dir);

// The product name and locale the callout shows ("Orvane" and English until set).
void set_callout_identity(std::string product_name, std::string locale);

// The update balloon hook: the window host's own update balloon; true when it
// showed one. Empty until the tray fills it (then the callout shows instead).
using UpdateBalloonHook = std::function<bool()>;
void install_update_balloon_hook(UpdateBalloonHook hook);
// The window host's call once its tray is ready: with a request pending and a
// balloon shown, the host presents the update and an open callout gives way.
void update_prompt_on_tray_ready();

// Stores the request (replacing any earlier one) and puts it before the user:
// the host's balloon when the hook shows one, otherwise the callout.
void present_update_prompt(UpdateCardRequest request);
// The card for the pending request; a Store request opens its listing instead.
void show_update_card();
void show_update_callout();
void close_update_callout();
// Opens the pending request's store URL with the system's handler.
void open_pending_store_listing();

// The pending request, if any (a copy).
std::optional<UpdateCardRequest> pending_update_request();

}  // namespace orvane::platform

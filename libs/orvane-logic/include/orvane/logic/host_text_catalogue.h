#pragma once
// The host's own user-facing texts by key ("common.cancel", "webview.retry",
// ...), each with an English and a Chinese text, and the process-wide slot
// the bootstrap installs the catalogue into.
//
// Language choice: Chinese when the language tag's primary subtag (the part
// before the first "-" or "_") is "zh" in any letter case; English for every
// other tag, the empty one included. Texts are returned as stored.
//
// Threads: everything here may be called from any thread. The catalogue is
// immutable; the slot is filled at most once and never emptied.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic {

class HostTextCatalogue {
public:
    // The catalogue of the host's built-in keyed texts: "common.about",
    // "common.cancel", "common.exit", "common.version",
    // "file_chooser.select_folder", "file_chooser.select_file",
    // "file_chooser.choose_images", "file_chooser.choose_videos",
    // "file_chooser.choose_media", "webview.load_error_title",
    // "webview.load_error_message", "webview.retry", "update.store_title",
    // "update.store_message", "update.open_store".
    HostTextCatalogue() = default;

    // The text of `key` for `language_tag`; none for a key the catalogue does
    // not hold. Keys compare exactly (case-sensitive, no trimming).
    std::optional<std::string> text(std::string_view key, std::string_view language_tag) const;
};

// Whether `language_tag` selects the Chinese texts (rule above).
bool selects_chinese(std::string_view language_tag);

// Installs the process's catalogue. The first installation wins and gives
// true; a later one is released without a word and gives false. A null
// catalogue is refused (false) and leaves the slot as it was.
bool install_host_text_catalogue(std::shared_ptr<const HostTextCatalogue> catalogue);

// The installed catalogue, or null before installation.
std::shared_ptr<const HostTextCatalogue> host_text_catalogue();

}  // namespace orvane::logic

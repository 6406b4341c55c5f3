#pragma once
// The host's own user-facing texts by dotted key ("common.cancel",
// "webview.retry", ...), read from the one built-in text table
// (builtin_text.h), and the process-wide slot the bootstrap installs the
// catalogue into.
//
// Language choice: that of builtin_text_for_display_tag ("_" and "-r" read as
// "-"; Chinese for the primary subtag "zh" in any letter case; English for
// every other tag, the empty one included).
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
    // The fifteen keys of builtin_text_for_key.
    HostTextCatalogue() = default;

    // The text of `key` for `language_tag`; none for a key the catalogue does
    // not hold. Keys compare exactly (case-sensitive, no trimming).
    std::optional<std::string> text(std::string_view key, std::string_view language_tag) const;
};

// Installs the process's catalogue. The first installation wins and gives
// true; a later one is released without a word and gives false. A null
// catalogue is refused (false) and leaves the slot as it was.
bool install_host_text_catalogue(std::shared_ptr<const HostTextCatalogue> catalogue);

// The installed catalogue, or null before installation.
std::shared_ptr<const HostTextCatalogue> host_text_catalogue();

}  // namespace orvane::logic

#pragma once
// The host's built-in texts by number, as the chrome and the script API show
// them: one English and one Chinese text per key.
//
// Threads: any thread. The table is immutable; the set of languages already
// reported to the log sits behind its own lock.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::logic {

// Keys of the table.
inline constexpr std::uint8_t kBuiltinTextNewTab = 27;  // "New Tab" / "新建标签页"
inline constexpr std::uint8_t kBuiltinTextSettings = 32;  // "Settings" / "设置"
inline constexpr std::uint8_t kBuiltinTextSidebarFull = 146;  // "The sidebar is full. ..." / "侧栏已满。..."
inline constexpr std::uint8_t kBuiltinTextSidebarPins = 147;  // "Sidebar Pins" / "侧栏固定项"

// The text of `key` for `language`, a primary language subtag in lower case:
// "zh" gives Chinese, "en" English. Any other language gives English and is
// logged once per language (info: "No built-in `ov.*` strings for `{}`; using
// en-US."). A key the table does not hold gives an empty text.
std::string builtin_text(std::uint8_t key, std::string_view language);

}  // namespace orvane::logic

#include "orvane/logic/builtin_text.h"

#include <array>
#include <mutex>
#include <set>

#include "orvane/log/logging.h"

namespace orvane::logic {
namespace {

struct NumberedText {
    std::uint8_t key;
    std::string_view english;
    std::string_view chinese;
};

constexpr std::array<NumberedText, 4> kNumberedTexts{{
    {kBuiltinTextNewTab, "New Tab", "新建标签页"},
    {kBuiltinTextSettings, "Settings", "设置"},
    {kBuiltinTextSidebarFull, "The sidebar is full. Unpin an item before adding another.",
     "侧栏已满。请先取消固定一项，再添加新的。"},
    {kBuiltinTextSidebarPins, "Sidebar Pins", "侧栏固定项"},
}};

// Logs the fallback the first time `language` asks for a text.
void report_fallback_once(std::string_view language) {
    static auto* mutex = new std::mutex;  // used by detached threads until exit
    static auto* reported = new std::set<std::string, std::less<>>;
    {
        std::lock_guard lock(*mutex);
        if (!reported->emplace(language).second) return;
    }
    log::info("orvane_logic::i18n", "No built-in `ov.*` strings for `{}`; using en-US.", language);
}

}  // namespace

std::string builtin_text(std::uint8_t key, std::string_view language) {
    const bool chinese = language == "zh";
    if (!chinese && language != "en") report_fallback_once(language);
    for (const auto& entry : kNumberedTexts) {
        if (entry.key == key) return std::string(chinese ? entry.chinese : entry.english);
    }
    return {};
}

}  // namespace orvane::logic

#include "orvane/logic/host_text_catalogue.h"

#include <array>
#include <memory>

#include "orvane/base/once_slot.h"

namespace orvane::logic {
namespace {

struct KeyedText {
    std::string_view key;
    std::string_view english;
    std::string_view chinese;
};

constexpr std::array<KeyedText, 15> kKeyedTexts{{
    {"common.about", "About", "关于"},
    {"common.cancel", "Cancel", "取消"},
    {"common.exit", "Exit", "退出"},
    {"common.version", "Version", "版本"},
    {"file_chooser.select_folder", "Select folder", "选择文件夹"},
    {"file_chooser.select_file", "Select file", "选择文件"},
    {"file_chooser.choose_images", "Choose Images", "选择图片"},
    {"file_chooser.choose_videos", "Choose Videos", "选择视频"},
    {"file_chooser.choose_media", "Choose Media", "选择媒体"},
    {"webview.load_error_title", "Couldn't load this page", "无法打开此页面"},
    {"webview.load_error_message", "Check your connection and try again.", "请检查网络连接后重试。"},
    {"webview.retry", "Retry", "重试"},
    {"update.store_title", "Update available", "发现新版本"},
    {"update.store_message", "A new version is available. Update it from the store?", "有新版本可用，请前往商店更新。"},
    {"update.open_store", "Open store", "打开商店"},
}};

using Slot = base::OnceSlot<std::shared_ptr<const HostTextCatalogue>>;

Slot& slot() {
    static auto* instance = new Slot;  // read by detached threads until exit
    return *instance;
}

}  // namespace

bool selects_chinese(std::string_view language_tag) {
    const auto primary = language_tag.substr(0, language_tag.find_first_of("-_"));
    return primary.size() == 2 && (primary[0] | 0x20) == 'z' && (primary[1] | 0x20) == 'h';
}

std::optional<std::string> HostTextCatalogue::text(std::string_view key, std::string_view language_tag) const {
    for (const auto& entry : kKeyedTexts) {
        if (entry.key == key) return std::string(selects_chinese(language_tag) ? entry.chinese : entry.english);
    }
    return std::nullopt;
}

bool install_host_text_catalogue(std::shared_ptr<const HostTextCatalogue> catalogue) {
    if (!catalogue) return false;
    return slot().set(std::make_unique<std::shared_ptr<const HostTextCatalogue>>(std::move(catalogue))).second;
}

std::shared_ptr<const HostTextCatalogue> host_text_catalogue() {
    const auto* catalogue = slot().get();
    return catalogue ? *catalogue : nullptr;
}

}  // namespace orvane::logic

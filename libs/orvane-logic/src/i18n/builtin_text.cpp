#include "orvane/logic/builtin_text.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/display_language.h"
#include "process_state.h"
#include "text_keys.h"

namespace orvane::logic {
namespace {

using K = BuiltinTextKey;

struct Entry {
    K key;
    std::string_view english;
    std::string_view chinese;
};

constexpr std::array<Entry, kBuiltinTextCount> kTable{{
    // Browser and shell menus
    {K::OpenInMainArea, "Open in Main Area", "在主区域打开"},
    {K::OpenInSidePanel, "Open in Side Panel", "在侧边面板打开"},
    {K::ShowNamed, "Show %1$s", "显示 %1$s"},
    {K::TabOptions, "Tab options", "标签页选项"},
    {K::AddBookmark, "Add Bookmark", "添加书签"},
    {K::EnterAddress, "Enter address", "输入网址"},
    {K::Bookmarks, "Bookmarks", "书签"},
    {K::ClearBrowsingData, "Clear Browsing Data…", "清除浏览数据…"},
    {K::ClearSiteData, "Clear Data for This Site…", "清除此网站的数据…"},
    {K::CloseOtherTabs, "Close Other Tabs", "关闭其他标签页"},
    {K::CloseTabsBelow, "Close Tabs Below", "关闭下方标签页"},
    {K::CopyLink, "Copy Link", "复制链接"},
    {K::Downloads, "Downloads", "下载"},
    {K::History, "History", "历史记录"},
    {K::Browser, "Browser", "浏览器"},
    {K::LinkCopied, "Link copied", "链接已复制"},
    {K::ManageBookmarks, "Manage Bookmarks…", "管理书签…"},
    {K::ManagePinnedSites, "Manage Pinned Sites…", "管理固定的网站…"},
    {K::BrowserNewTab, "New Tab", "新建标签页"},
    {K::OpenInSystemBrowser, "Open in System Browser", "在系统浏览器中打开"},
    {K::BrowserMore, "More", "更多"},
    {K::PinToSidebar, "Pin to Sidebar", "固定到侧栏"},
    {K::RemoveBookmark, "Remove Bookmark", "移除书签"},
    {K::Settings, "Settings", "设置"},
    {K::Tabs, "Tabs", "标签页"},
    {K::Unpin, "Unpin", "取消固定"},
    // Camera capture
    {K::CameraAccessFailed, "Cannot access camera", "无法访问相机"},
    {K::AudioSessionFailed, "Audio session initialization failed", "音频会话初始化失败"},
    {K::Cancelling, "Cancelling...", "正在取消..."},
    {K::CameraInitFailed, "Camera initialization failed", "相机初始化失败"},
    {K::Camera, "Camera", "拍摄"},
    {K::LongPressToRecord, "Long press to record", "长按录像"},
    {K::MaxRecordingTime, "Maximum recording time reached", "已达到最长录制时间"},
    {K::PreparingCamera, "Preparing camera...", "正在准备相机..."},
    {K::RecordVideo, "Record video", "录制视频"},
    {K::ReleaseToStop, "Release to stop", "松开结束"},
    {K::SwitchCamera, "Switch camera", "切换摄像头"},
    {K::SwitchCameraFailed, "Failed to switch camera", "切换摄像头失败"},
    {K::SwitchToRearCamera, "Switch to rear camera", "切换到后置摄像头"},
    {K::SwitchToFrontCamera, "Switch to front camera", "切换到前置摄像头"},
    {K::SwitchingCamera, "Switching camera...", "正在切换摄像头..."},
    {K::TapToCapture, "Tap to capture", "轻触拍照"},
    {K::CannotAddVideoInput, "Cannot add video input", "无法添加视频输入"},
    {K::CannotAddVideoOutput, "Cannot add video output", "无法添加视频输出"},
    // App menu and common buttons
    {K::ClearCache, "Clear cache", "清除缓存"},
    {K::Restart, "Restart", "重新启动"},
    {K::Uninstall, "Uninstall", "卸载"},
    {K::About, "About", "关于"},
    {K::Back, "Back", "返回"},
    {K::Cancel, "Cancel", "取消"},
    {K::Close, "Close", "关闭"},
    {K::Confirm, "Confirm", "确定"},
    {K::Delete, "Delete", "删除"},
    {K::Done, "Done", "完成"},
    {K::Exit, "Exit", "退出"},
    {K::Forward, "Forward", "前进"},
    {K::Loading, "Loading...", "加载中"},
    {K::Ok, "OK", "确定"},
    {K::Refresh, "Refresh", "刷新"},
    {K::Version, "Version", "版本"},
    // Date ranges
    {K::Last30Days, "Last 30 Days", "最近 30 天"},
    {K::Last7Days, "Last 7 Days", "最近 7 天"},
    {K::LastMonth, "Last Month", "上月"},
    {K::LastWeek, "Last Week", "上周"},
    {K::ThisMonth, "This Month", "本月"},
    {K::ThisWeek, "This Week", "本周"},
    // Business error messages
    {K::Biz1000, "Unknown error", "未知错误"},
    {K::Biz1001, "Operation failed", "操作失败"},
    {K::Biz1002, "Invalid parameter", "参数无效"},
    {K::Biz1003, "Resource not found", "资源不存在"},
    {K::Biz1004, "Initialization failed", "初始化失败"},
    {K::Biz1005, "Internal error", "内部错误"},
    {K::Biz12000, "Not initialized (call startWifi first)", "未初始化（请先调用 startWifi）"},
    {K::Biz12001, "System error (internal error)", "系统错误（内部错误）"},
    {K::Biz12002, "Password error (incorrect WiFi password)", "密码错误（WiFi 密码不正确）"},
    {K::Biz12003, "Connection timeout", "连接超时"},
    {K::Biz12004, "Duplicate connection request", "重复的连接请求"},
    {K::Biz12005, "Requested WiFi capability is not supported on this platform", "当前平台不支持所请求的 WiFi 能力"},
    {K::Biz12006, "Permission denied", "权限被拒绝"},
    {K::Biz12007, "User did not respond", "用户未响应"},
    {K::Biz12008, "User refused connection", "用户拒绝连接"},
    {K::Biz12009, "WiFi is disabled (Please enable WiFi in system settings)", "WiFi 已关闭（请在系统设置中开启 WiFi）"},
    {K::Biz12010, "WiFi network not found", "未找到 WiFi 网络"},
    {K::Biz2000, "User cancelled", "用户取消"},
    {K::Biz2001, "User declined", "用户拒绝"},
    {K::Biz3000, "Permission denied", "权限被拒绝"},
    {K::Biz3001, "Camera permission denied", "相机权限被拒绝"},
    {K::Biz3002, "Location permission denied", "定位权限被拒绝"},
    {K::Biz3003, "Microphone permission denied", "麦克风权限被拒绝"},
    {K::Biz3004, "Photo library permission denied", "相册权限被拒绝"},
    {K::Biz3005, "Storage permission denied", "存储权限被拒绝"},
    {K::Biz3006, "Notification permission denied", "通知权限被拒绝"},
    {K::Biz3007, "Bluetooth permission denied", "蓝牙权限被拒绝"},
    {K::Biz3008, "Clipboard permission denied", "剪贴板权限被拒绝"},
    {K::Biz4000, "Service unavailable", "服务不可用"},
    {K::Biz4001, "Location services disabled", "定位服务未开启"},
    {K::Biz4002, "Bluetooth disabled", "蓝牙未开启"},
    {K::Biz4003, "NFC disabled", "NFC未开启"},
    {K::Biz4004, "Feature not enabled", "功能未开启"},
    {K::Biz5000, "Network error", "网络错误"},
    {K::Biz5001, "Network unavailable", "网络不可用"},
    {K::Biz5002, "Request timeout", "请求超时"},
    {K::Biz5003, "Server error", "服务器错误"},
    {K::Biz5004, "Connection failed", "连接失败"},
    {K::Biz6000, "Feature not supported", "功能不支持"},
    {K::Biz6001, "Device not supported", "设备不支持"},
    {K::Biz6002, "System version too low", "系统版本过低"},
    // Camera capture, continued
    {K::VideoTooShort, "Video too short", "拍摄时间过短"},
    // File chooser
    {K::ChooseImages, "Choose Images", "选择图片"},
    {K::ChooseMedia, "Choose Media", "选择媒体"},
    {K::ChooseVideos, "Choose Videos", "选择视频"},
    {K::ChooseFile, "Choose File", "选择文件"},
    {K::EmptyFolder, "This folder does not contain any files or subfolders yet.", "此文件夹中还没有任何文件或子文件夹。"},
    {K::NothingHereYet, "Nothing here yet", "这里还没有内容"},
    {K::Audio, "Audio", "音频"},
    {K::Images, "Images", "图片"},
    {K::ShowingFiltered, "Showing %1$s", "筛选：%1$s"},
    {K::Videos, "Videos", "视频"},
    {K::NoFilterMatches, "There are no files matching the current filter in this folder.", "此文件夹中没有符合当前筛选条件的文件。"},
    {K::NoMatchingFiles, "No matching files", "没有匹配的文件"},
    {K::Folder, "Folder", "文件夹"},
    {K::SelectFile, "Select file", "选择文件"},
    {K::SelectFolder, "Select folder", "选择文件夹"},
    // Mini-app availability
    {K::UnderMaintenance, "It's under maintenance. Try again later.", "该小程序正在维护中，请稍后再试。"},
    {K::NoLongerAvailableApp, "It's no longer available.", "该小程序已停止提供服务。"},
    {K::CannotOpenApp, "Can't open this mini app", "无法打开该小程序"},
    {K::NoLongerAvailable, "This is no longer available.", "该内容已不可用。"},
    // Limited media access
    {K::AddAccessibleItems, "Add more\naccessible items", "添加更多\n可访问内容"},
    {K::AddAccessiblePhotos, "Add more\naccessible photos", "添加更多\n可访问照片"},
    {K::AddAccessibleVideos, "Add more\naccessible videos", "添加更多\n可访问视频"},
    {K::LimitedPhotoAccess, "You have limited photo access. Grant full access in settings.",
     "你仅开启有限访问相册权限，建议允许访问「所有照片」"},
    // Permission reasons
    {K::LocationPermissionReason, "Location permission required for location-based features",
     "Orvane需要定位权限以提供位置相关功能"},
    {K::MediaPermissionReason, "Media permission required to save images and videos to album",
     "Orvane需要相册权限保存图片和视频"},
    {K::NetworkInfoPermissionReason, "Network info permission required to read connection status",
     "Orvane需要网络信息权限以读取连接状态"},
    {K::WifiInfoPermissionReason, "Wi-Fi info permission required to read network status",
     "Orvane需要 Wi-Fi 信息权限以读取网络状态"},
    // Pull-to-refresh
    {K::Refreshed, "Refreshed", "刷新完成"},
    {K::Refreshing, "Refreshing", "正在刷新"},
    // Sidebar
    {K::SidebarFull, "The sidebar is full. Unpin an item before adding another.", "侧栏已满。请先取消固定一项，再添加新的。"},
    {K::SidebarPins, "Sidebar Pins", "侧栏固定项"},
    {K::LabelSeparator, ": ", "："},
    {K::CollapseSidebar, "Collapse sidebar", "收起侧栏"},
    {K::ExpandSidebar, "Expand sidebar", "展开侧栏"},
    {K::Skip, "Skip", "跳过"},
    // Tabs, panes and terminal
    {K::CloseTab, "Close Tab", "关闭标签页"},
    {K::CloseBelow, "Close Below", "关闭下方"},
    {K::CloseOthers, "Close Others", "关闭其他"},
    {K::RenameTab, "Rename Tab", "重命名标签页"},
    {K::ResetTabName, "Reset Tab Name", "重置标签页名称"},
    {K::PaneMore, "More", "更多"},
    {K::ChangeTabTitle, "Change Tab Title…", "更改标签页标题…"},
    {K::ClosePane, "Close Pane", "关闭窗格"},
    {K::Copy, "Copy", "复制"},
    {K::PaneNewTab, "New Tab", "新建标签页"},
    {K::Paste, "Paste", "粘贴"},
    {K::TerminalReadOnly, "Terminal Read-only", "终端只读"},
    {K::ResetTerminal, "Reset Terminal", "重置终端"},
    {K::Search, "Search…", "搜索…"},
    {K::SplitDown, "Split Down", "向下拆分"},
    {K::SplitLeft, "Split Left", "向左拆分"},
    {K::SplitRight, "Split Right", "向右拆分"},
    {K::SplitUp, "Split Up", "向上拆分"},
    {K::Terminal, "Terminal", "终端"},
    // Store update prompt
    {K::OpenStore, "Open store", "打开商店"},
    {K::StoreUpdateMessage, "A new version is available. Update it from the store?", "有新版本可用，请前往商店更新。"},
    {K::UpdateAvailable, "Update available", "发现新版本"},
    // Video player
    {K::Quality, "Quality", "清晰度"},
    {K::Speed, "Speed", "倍速"},
    // Page load error
    {K::CheckConnection, "Check your connection and try again.", "请检查网络连接后重试。"},
    {K::PageLoadFailed, "Couldn't load this page", "无法打开此页面"},
    {K::Retry, "Retry", "重试"},
}};

constexpr bool table_in_key_order() {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (std::to_underlying(kTable[i].key) != i) return false;
    return std::to_underlying(K::Retry) + 1 == kBuiltinTextCount;
}
static_assert(table_in_key_order(), "entries must follow BuiltinTextKey");

struct KeyedEntry {
    std::string_view text_key;
    K key;
};

constexpr std::array<KeyedEntry, 15> kTextKeys{{
    {"common.about", K::About},
    {"common.cancel", K::Cancel},
    {"common.exit", K::Exit},
    {"common.version", K::Version},
    {"file_chooser.select_folder", K::SelectFolder},
    {"file_chooser.select_file", K::SelectFile},
    {"file_chooser.choose_images", K::ChooseImages},
    {"file_chooser.choose_videos", K::ChooseVideos},
    {"file_chooser.choose_media", K::ChooseMedia},
    {"webview.load_error_title", K::PageLoadFailed},
    {"webview.load_error_message", K::CheckConnection},
    {"webview.retry", K::Retry},
    {"update.store_title", K::UpdateAvailable},
    {"update.store_message", K::StoreUpdateMessage},
    {"update.open_store", K::OpenStore},
}};

// Logs the fallback the first time `subtag` asks for a text.
void report_fallback_once(std::string_view subtag) {
    detail::StateRef state;
    auto& reported = state->reported_fallbacks;
    std::lock_guard lock(reported.mutex);
    if (!reported.subtags.emplace(subtag).second) return;
    log::info("orvane_logic::i18n", "No built-in `ov.*` strings for `{}`; using en-US.", subtag);
}

}  // namespace

std::string_view builtin_text(BuiltinTextKey key, std::string_view language_tag) {
    const auto subtag = base::ascii_lower(language_tag.substr(0, language_tag.find('-')));
    const bool chinese = subtag == "zh";
    if (!chinese && subtag != "en") report_fallback_once(subtag);
    const auto& entry = kTable[std::to_underlying(key)];
    return chinese ? entry.chinese : entry.english;
}

std::string builtin_text(std::uint8_t key, std::string_view language_tag) {
    if (key >= kBuiltinTextCount) return {};
    return std::string(builtin_text(static_cast<BuiltinTextKey>(key), language_tag));
}

std::string builtin_text_for_display_tag(BuiltinTextKey key, std::string_view display_tag) {
    std::string tag(display_tag);
    std::ranges::replace(tag, '_', '-');
    for (auto at = tag.find("-r"); at != std::string::npos; at = tag.find("-r", at + 1)) tag.erase(at + 1, 1);
    return std::string(builtin_text(key, tag));
}

std::string localized_builtin_text(BuiltinTextKey key) {
    return builtin_text_for_display_tag(key, ovapp::current_display_language());
}

std::optional<BuiltinTextKey> detail::builtin_text_key_named(std::string_view text_key) {
    for (const auto& entry : kTextKeys)
        if (entry.text_key == text_key) return entry.key;
    return std::nullopt;
}

std::optional<std::string> builtin_text_for_key(std::string_view text_key) {
    const auto key = detail::builtin_text_key_named(text_key);
    if (!key) return std::nullopt;
    return localized_builtin_text(*key);
}

}  // namespace orvane::logic

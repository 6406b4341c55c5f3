#pragma once
// The host's built-in texts: one table of 170 entries, each with an English
// and a Chinese text, shared by the script API, the chrome and the platform
// layer. Texts are returned as stored; "%1$s" placeholders stay unfilled.
//
// Threads: any thread. The table is immutable; the set of languages already
// reported to the log sits behind its own lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::logic {

// One member per table entry, in table order.
enum class BuiltinTextKey : std::uint8_t {
    // Browser and shell menus
    OpenInMainArea, OpenInSidePanel, ShowNamed, TabOptions, AddBookmark, EnterAddress, Bookmarks,
    ClearBrowsingData, ClearSiteData, CloseOtherTabs, CloseTabsBelow, CopyLink, Downloads, History, Browser,
    LinkCopied, ManageBookmarks, ManagePinnedSites, BrowserNewTab, OpenInSystemBrowser, BrowserMore,
    PinToSidebar, RemoveBookmark, Settings, Tabs, Unpin,
    // Camera capture
    CameraAccessFailed, AudioSessionFailed, Cancelling, CameraInitFailed, Camera, LongPressToRecord,
    MaxRecordingTime, PreparingCamera, RecordVideo, ReleaseToStop, SwitchCamera, SwitchCameraFailed,
    SwitchToRearCamera, SwitchToFrontCamera, SwitchingCamera, TapToCapture, CannotAddVideoInput,
    CannotAddVideoOutput,
    // App menu and common buttons
    ClearCache, Restart, Uninstall, About, Back, Cancel, Close, Confirm, Delete, Done, Exit, Forward, Loading,
    Ok, Refresh, Version,
    // Date ranges
    Last30Days, Last7Days, LastMonth, LastWeek, ThisMonth, ThisWeek,
    // Business error messages, in the order of the codes
    Biz1000, Biz1001, Biz1002, Biz1003, Biz1004, Biz1005,
    Biz12000, Biz12001, Biz12002, Biz12003, Biz12004, Biz12005, Biz12006, Biz12007, Biz12008, Biz12009,
    Biz12010,
    Biz2000, Biz2001,
    Biz3000, Biz3001, Biz3002, Biz3003, Biz3004, Biz3005, Biz3006, Biz3007, Biz3008,
    Biz4000, Biz4001, Biz4002, Biz4003, Biz4004,
    Biz5000, Biz5001, Biz5002, Biz5003, Biz5004,
    Biz6000, Biz6001, Biz6002,
    // Camera capture, continued
    VideoTooShort,
    // File chooser
    ChooseImages, ChooseMedia, ChooseVideos, ChooseFile, EmptyFolder, NothingHereYet, Audio, Images,
    ShowingFiltered, Videos, NoFilterMatches, NoMatchingFiles, Folder, SelectFile, SelectFolder,
    // Mini-app availability
    UnderMaintenance, NoLongerAvailableApp, CannotOpenApp, NoLongerAvailable,
    // Limited media access
    AddAccessibleItems, AddAccessiblePhotos, AddAccessibleVideos, LimitedPhotoAccess,
    // Permission reasons
    LocationPermissionReason, MediaPermissionReason, NetworkInfoPermissionReason, WifiInfoPermissionReason,
    // Pull-to-refresh
    Refreshed, Refreshing,
    // Sidebar
    SidebarFull, SidebarPins, LabelSeparator, CollapseSidebar, ExpandSidebar, Skip,
    // Tabs, panes and terminal
    CloseTab, CloseBelow, CloseOthers, RenameTab, ResetTabName, PaneMore, ChangeTabTitle, ClosePane, Copy,
    PaneNewTab, Paste, TerminalReadOnly, ResetTerminal, Search, SplitDown, SplitLeft, SplitRight, SplitUp,
    Terminal,
    // Store update prompt
    OpenStore, StoreUpdateMessage, UpdateAvailable,
    // Video player
    Quality, Speed,
    // Page load error
    CheckConnection, PageLoadFailed, Retry,
};
inline constexpr std::size_t kBuiltinTextCount = 170;

// Numeric keys for callers that pass entries as numbers (the chrome).
inline constexpr std::uint8_t kBuiltinTextNewTab = std::to_underlying(BuiltinTextKey::BrowserNewTab);
inline constexpr std::uint8_t kBuiltinTextSettings = std::to_underlying(BuiltinTextKey::Settings);
inline constexpr std::uint8_t kBuiltinTextSidebarFull = std::to_underlying(BuiltinTextKey::SidebarFull);
inline constexpr std::uint8_t kBuiltinTextSidebarPins = std::to_underlying(BuiltinTextKey::SidebarPins);

// The text of `key` for `language_tag`: Chinese when the part of the tag
// before its first "-", lowered, is "zh"; English otherwise. A primary subtag
// other than "en" and "zh" is logged once per process (info, target
// orvane_logic::i18n: "No built-in `ov.*` strings for `<s>`; using en-US.").
std::string_view builtin_text(BuiltinTextKey key, std::string_view language_tag);
// The same by number; empty for a number outside the table.
std::string builtin_text(std::uint8_t key, std::string_view language_tag);

// The text of `key` in the current display language. The tag is normalised
// first: "_" becomes "-" and "-r" becomes "-" (zh_rCN reads as zh-CN).
std::string localized_builtin_text(BuiltinTextKey key);
// The same for a display language tag given by the caller.
std::string builtin_text_for_display_tag(BuiltinTextKey key, std::string_view display_tag);

// The text named by a dotted text key ("common.cancel", "webview.retry", ...)
// in the current display language; none for a key outside the fifteen keys
// (compared exactly). The bootstrap installs this as the translation hook.
std::optional<std::string> builtin_text_for_key(std::string_view text_key);

}  // namespace orvane::logic

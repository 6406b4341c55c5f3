#pragma once
// The registrations a web view's creator can attach to it: the handlers the
// engine event code calls for navigations, new windows, downloads and file
// choosers, and the custom-scheme handlers that serve requests of a scheme.
#include <orvane/webview/file_range_stream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::webview {

// A navigation about to start, handed to the navigation handler.
struct NavigationRequest {
    std::string url;
    bool is_user_initiated = false;
    bool is_main_frame = true;
    bool is_trusted = false;  // the navigation carries the pending trusted load
};
// True cancels the navigation.
using NavigationHandler = std::function<bool(const NavigationRequest&)>;

// True means the handler took the new-window request; false loads the URL in
// the same web view.
using NewWindowHandler = std::function<bool(std::string_view url)>;

// A download the page started; the engine itself downloads nothing once a
// download handler is registered.
struct DownloadRequest {
    std::optional<std::uint64_t> total_bytes;  // present only when the engine reports a size above 0
    std::string url;
    std::optional<std::string> reserved_a;  // left absent by this host
    std::optional<std::string> content_disposition;
    std::optional<std::string> mime_type;
    std::optional<std::string> suggested_file_name;
    std::optional<std::string> reserved_b;  // left absent by this host
    std::optional<std::string> reserved_c;  // left absent by this host
    // Set when the engine has saved the bytes of a page-made address (blob:,
    // data:) itself: the file is the handler's to move into place.
    std::optional<std::string> saved_path;
};
using DownloadHandler = std::function<void(const DownloadRequest&)>;

// A page's request to choose files (a file input or a directory picker).
struct FileChooserRequest {
    std::vector<std::string> accept_types;  // each may hold several comma-separated items
    std::optional<std::string> source_page_url;
    bool allow_multiple = false;
    bool allow_directories = false;  // wins over allow_multiple
    bool capture = false;            // the page asked for a device capture
};

// One chosen entry: a file system path, or a URL (text holding "://").
struct ChosenFile {
    std::optional<std::string> path;
    std::optional<std::string> url;
    friend bool operator==(const ChosenFile&, const ChosenFile&) = default;
};

struct FileChooserResult {
    enum class Kind : std::uint8_t { Cancelled, Failed, Selected };
    Kind kind = Kind::Cancelled;
    std::string error;               // Failed: the platform error's text
    std::vector<ChosenFile> entries;  // Selected: at least one
};

// Takes the chooser's answer, once, on any thread.
using FileChooserAnswer = std::function<void(FileChooserResult)>;
// Called on the UI thread; it must not block: the answer may come later.
using FileChooserHandler = std::function<void(const FileChooserRequest&, FileChooserAnswer)>;

// One request of a registered custom scheme.
struct SchemeRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the request's content, empty when it has none
};

// The reason phrase sent is the status code's canonical one ("OK" when it has
// none); header values that are not printable ASCII are left out.
struct SchemeResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body in memory, or a byte range of a file.
    std::variant<std::string, std::shared_ptr<FileRangeStream>> body;
};

// Serves the requests of one custom scheme. Called by the engine on the UI
// thread. No response: the request fails (aborted), as for a gone page.
class CustomSchemeHandler {
public:
    virtual ~CustomSchemeHandler() = default;
    virtual std::optional<SchemeResponse> handle(const SchemeRequest& request) = 0;
};

}  // namespace orvane::webview

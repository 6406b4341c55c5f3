#include "media/picker.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "calling_app.h"
#include "device/status_objects.h"
#include "fs/fs_api.h"
#include "fs/storage_quota.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::logic::media {
namespace pick_steps {
namespace {

namespace msg = messaging;
namespace stdfs = std::filesystem;
using platform::PlatformError;

ApiError payload_error(std::string_view detail) { return js_error_internal(detail); }

// The initial values stand for fields the payload leaves out: {"uri": "/a.jpg"} is read as an
// original image without a stated extension.
struct MediaKey {
    std::string uri;
    std::string file_type = "image";
    bool is_original = true;
    // Looked at for videos alone; copy_extension gives everything else "jpg".
    std::optional<std::string> file_ext;
};

// All or nothing: the first malformed entry ends the reading, and the message carries its
// zero-based index. Only `uri` is required, and unknown fields are ignored.
std::expected<std::vector<MediaKey>, std::string> read_media_keys(const nlohmann::json& array) {
    std::vector<MediaKey> keys;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const auto& entry = array[i];
        if (!entry.is_object()) return std::unexpected(fmt::format("entry {}: expected an object", i));
        MediaKey key;
        const auto uri = entry.find("uri");
        if (uri == entry.end()) return std::unexpected(fmt::format("entry {}: missing field `uri`", i));
        if (!uri->is_string()) return std::unexpected(fmt::format("entry {}: `uri` must be a string", i));
        key.uri = uri->get<std::string>();
        // A null `fileType` counts as present and is refused as no string, unlike a null `fileExt`
        // below, which counts as absent.
        if (const auto type = entry.find("fileType"); type != entry.end()) {
            if (!type->is_string()) return std::unexpected(fmt::format("entry {}: `fileType` must be a string", i));
            key.file_type = type->get<std::string>();
        }
        if (const auto original = entry.find("isOriginal"); original != entry.end()) {
            if (!original->is_boolean())
                return std::unexpected(fmt::format("entry {}: `isOriginal` must be a boolean", i));
            key.is_original = original->get<bool>();
        }
        if (const auto ext = entry.find("fileExt"); ext != entry.end() && !ext->is_null()) {
            if (!ext->is_string())
                return std::unexpected(fmt::format("entry {}: `fileExt` must be a string or null", i));
            key.file_ext = ext->get<std::string>();
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

// Trimmed, leading dots gone, ASCII-lower-cased.
std::string clean_extension(std::string_view text) {
    // Blanks go first, then the dots, so " ..MP4" becomes "mp4". The view points into the caller's
    // text; the returned string is a copy of its own.
    auto trimmed = base::trim_white_space(text);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    return base::ascii_lower(trimmed);
}

// The extension for a copied file, without a dot. For a video the stated extension counts only if
// it is in the list; otherwise the URI's last path segment is asked, and "mp4" is the last resort.
std::string copy_extension(const MediaKey& key, std::string_view uri) {
    if (key.file_type != "video") return "jpg";
    if (key.file_ext) {
        const auto ext = clean_extension(*key.file_ext);
        for (const auto* known : {"mp4", "mov", "m4v", "avi", "mkv", "webm", "3gp", "3gpp"})
            if (ext == known) return ext;
    }
    auto path = uri.substr(0, uri.find_first_of("?#"));
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        // A name ending in a dot, such as "clip.", yields an empty extension and falls through to
        // "mp4". Unlike the stated extension, this one is not compared with the list.
        auto ext = clean_extension(name.substr(dot + 1));
        if (!ext.empty()) return ext;
    }
    return "mp4";
}

// "/..." is a local file; a slash before a drive letter ("/C:/...") is not.
bool is_local_absolute(std::string_view path) {
    // The size test stands before the indexing, so "/a" never reads a third character. "/C:/x" is
    // the form that is turned away.
    if (!path.starts_with('/')) return false;
    return !(path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':');
}

// Every character except ASCII letters, digits and "-" becomes "_", so the result is one path
// component whatever the payload says: "../x" gives "media-___x". The test below 0x80 is there
// because isalnum follows the C locale and may accept higher bytes.
std::string folder_name_for(std::string_view file_type) {
    std::string name = "media-";
    for (const char c : file_type)
        name += (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) || c == '-' ? c : '_';
    return name;
}

// Having no URI for the path is an error here, whereas import_entry's own lookup of a local path
// goes on to a grant instead.
std::expected<std::string, ApiError> ov_uri_of(const ovapp::OvApp& app, const stdfs::path& path) {
    if (auto uri = ovapp::path_to_ov_uri(app, path)) return std::move(*uri);
    return std::unexpected(payload_error("pickMedia failed to convert output path to ov:// uri"));
}

// Copies the file under a fresh UUID name, so picking the same file twice gives two separate
// copies. The size is held against the temp quota once the copy exists.
std::expected<std::string, ApiError> copy_into_temp(const ovapp::OvApp& app, const std::string& uri,
                                                    const MediaKey& key, const std::string& ext) {
    const auto folder = app.session_temp_dir() / folder_name_for(key.file_type);
    std::error_code error;
    // A folder that is already there is no error for create_directories, so later picks of the
    // same type reuse it.
    stdfs::create_directories(folder, error);
    if (error)
        return std::unexpected(payload_error(fmt::format(
            "temp unavailable: I/O error: Failed to create temp output directory: {}", error.message())));
    const auto copy = folder / (ext.empty() ? base::uuid_v4() : fmt::format("{}.{}", base::uuid_v4(), ext));
    stdfs::create_directories(copy.parent_path(), error);
    if (error)
        return std::unexpected(payload_error(fmt::format("pickMedia failed to create temp directory {}: {}",
                                                         copy.parent_path().string(), error.message())));
    // Uses an error code of its own, because the callers still need `error` for their message
    // after the clean-up has run.
    const auto remove_copy = [&] {
        std::error_code ignored;
        if (stdfs::is_regular_file(copy, ignored)) stdfs::remove(copy, ignored);
    };
    auto source = media_path_from_uri(uri);
    if (!source) {
        remove_copy();
        return std::unexpected(platform_error_to_js_error(source.error()));
    }
    stdfs::create_directories(copy.parent_path(), error);
    if (error) {
        remove_copy();
        return std::unexpected(platform_error_to_js_error(PlatformError::platform(fmt::format(
            "failed to create destination directory {}: {}", copy.parent_path().string(), error.message()))));
    }
    stdfs::copy_file(*source, copy, stdfs::copy_options::overwrite_existing, error);
    if (error) {
        remove_copy();
        return std::unexpected(platform_error_to_js_error(PlatformError::platform(
            fmt::format("failed to copy media {} -> {}: {}", *source, copy.string(), error.message()))));
    }
    // On failure file_size returns the largest possible number, so the error is tested and 0 is
    // passed in its place.
    const auto size = stdfs::file_size(copy, error);
    if (const auto fits = transfer::enforce_temp_quota(app.session_temp_dir(), copy, error ? 0 : size, fs::fs_storage_limits());
        fits != transfer::StorageQuotaErrorKind::Fits) {
        remove_copy();
        return std::unexpected(fs::quota_error_to_js_error(fits));
    }
    return ov_uri_of(app, copy);
}

// The entry's URI, none to skip it.
std::expected<std::optional<std::string>, ApiError> import_entry(const ovapp::OvApp& app, const MediaKey& key) {
    const std::string uri(base::trim_white_space(key.uri));
    // A blank URI skips this entry without failing the pick; import_picked_media decides what it
    // means when no entry is left.
    if (uri.empty()) return std::optional<std::string>();
    // This is the text a script object turns into when it is used as a string. Lower-casing first
    // catches any spelling of it, and one such entry fails the whole pick.
    if (base::ascii_lower(uri) == "[object object]")
        return std::unexpected(payload_error("pickMedia invalid payload: media uri must be string path, got [object Object]"));
    const auto ext = copy_extension(key, uri);
    std::string_view local = uri;
    if (local.starts_with("file://")) local.remove_prefix(7);
    if (is_local_absolute(local)) {
        // Referenced in place: by the app's own URI, else by a new grant.
        if (auto resolved = ovapp::resolve_api_path(app, local))
            if (auto own = ovapp::path_to_ov_uri(app, *resolved)) return std::optional<std::string>(std::move(*own));
        auto granted = ovapp::register_temp_file_grant(app, stdfs::path(std::string(local)));
        if (!granted) return std::unexpected(ovapp_error_to_js_error(granted.error()));
        return std::optional<std::string>(std::move(*granted));
    }
    // Only an ov:// URI names a file of the app; any other text is a file URI
    // or nothing, never a path below the bundle or the working directory.
    if (auto resolved = uri.starts_with("ov://") ? ovapp::resolve_api_path(app, uri)
                                                 : std::expected<stdfs::path, ovapp::OvAppError>(std::unexpected(
                                                       ovapp::OvAppError::invalid_parameter("not an ov:// uri")))) {
        auto own = ov_uri_of(app, *resolved);
        if (!own) return std::unexpected(std::move(own.error()));
        return std::optional<std::string>(std::move(*own));
    }
    auto copied = copy_into_temp(app, uri, key, ext);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return std::optional<std::string>(std::move(*copied));
}

vesk::Result<vesk::Value> picked_result(const vesk::Context& context, const std::vector<PickedMedia>& entries) {
    // ordered_json keeps the keys in the order written here; the plain json type would sort them
    // by name.
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : entries)
        list.push_back({{"uri", entry.uri}, {"fileType", entry.file_type}, {"isOriginal", entry.is_original}});
    std::string text;
    // dump throws on a string that is not valid UTF-8. Catching it turns that into a rejected
    // promise instead of an exception leaving the coroutine.
    try {
        text = list.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(payload_error(fmt::format("pickMedia failed to serialize result: {}", e.what())));
    }
    auto value = context.parse_json(text);
    if (!value)
        return std::unexpected(
            payload_error(fmt::format("pickMedia failed to materialize JS result: {}", value.error().message)));
    auto object = device::make_status_ok_object(context);
    if (!object) return object;
    if (auto done = object->set("entries", *value); !done) return std::unexpected(std::move(done.error()));
    return object;
}

// Each way out of run_pick that still has a context passes through here exactly once. The outcome
// of settling is dropped, as nobody is left to report it to.
void settle(const vesk::PromiseCapability& capability, vesk::Result<vesk::Value> result) {
    if (result) (void)capability.resolve(*result);
    else (void)capability.reject(result.error());
}

// The parameters are taken by value so that they live in the coroutine frame; pick_media_call has
// returned long before the dialog is answered.
asio::awaitable<void> run_pick(vesk::PromiseCapability capability, PickMediaOptions options) {
    std::shared_ptr<ovapp::OvApp> app;
    platform::MediaPickRequest request;
    {
        // This context handle ends with the block and is not held across the wait. What must
        // survive is kept outside: the request, and the shared pointer that keeps the app alive
        // while the dialog is open.
        const auto context = vesk::Context::from(capability.promise.js_context());
        if (!context) co_return;
        auto found = calling_app(context);
        if (!found) co_return settle(capability, std::unexpected(std::move(found.error())));
        app = std::move(*found);
        auto kind = pick_media_kind(options.media_type);
        if (!kind) co_return settle(capability, std::unexpected(std::move(kind.error())));
        auto sources = pick_media_sources(options.source_type);
        if (!sources) co_return settle(capability, std::unexpected(std::move(sources.error())));
        auto source = choose_media_source(*sources, no_source_sheet);
        if (!source) co_return settle(capability, std::unexpected(std::move(source.error())));
        // Two layers: the outer one is an error from the choice, the inner one is empty when the
        // user cancelled it. The second resolves the promise rather than rejecting it.
        if (!*source) co_return settle(capability, device::make_status_canceled_object(context));
        request = build_media_pick_request(options, *kind, **source, ovapp::current_page_key(*app));
    }
    auto [sender, receiver] = msg::oneshot<platform::MediaPickOutcome>();
    // The callback owns the sender. If it is dropped without being called, the receive below ends
    // without an answer, which is reported as "file dialog thread exited".
    platform::pick_media(std::move(request), [sender = std::move(sender)](platform::MediaPickOutcome outcome) mutable {
        (void)sender.send(std::move(outcome));
    });
    auto answer = co_await msg::async_receive(receiver, asio::use_awaitable);
    const auto context = vesk::Context::from(capability.promise.js_context());
    if (!context) co_return;
    if (!answer) co_return settle(capability, std::unexpected(payload_error("file dialog thread exited")));
    // `answer` nests three results: the receive itself, the platform's outcome inside it, and the
    // payload text inside that, hence the double dereference further down.
    if (!*answer) {
        const auto& error = answer->error();
        // The platform reports a dismissed dialog as a business error with this code. It has to be
        // singled out before the general case, or a user's cancel would reject the promise.
        if (error.kind == PlatformError::Kind::BusinessError && error.code == device::kDismissedBusinessCode)
            co_return settle(capability, device::make_status_canceled_object(context));
        co_return settle(capability, std::unexpected(platform_error_to_js_error(error)));
    }
    auto entries = import_picked_media(*app, **answer);
    if (!entries) co_return settle(capability, std::unexpected(std::move(entries.error())));
    // Only the payload "[]" leads here, since a list whose entries were all skipped has already
    // come back as an error.
    if (entries->empty()) co_return settle(capability, device::make_status_canceled_object(context));
    settle(capability, picked_result(context, *entries));
}

vesk::Result<vesk::Value> pick_media_call(const vesk::CallInfo& call) {
    auto options = read_pick_media_options(call.arg(0));
    // Bad options fail the call itself; problems found later, inside run_pick, reject the promise
    // instead.
    if (!options) return std::unexpected(std::move(options.error()));
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // If the coroutine could not be started nothing else would settle the promise, so it is
    // rejected here; run_pick was given a copy of the capability.
    if (!vesk::spawn_tracked(call.context, run_pick(*capability, std::move(*options))))
        (void)capability->reject(js_error_internal("the script context is closing"));
    return capability->promise;
}

}  // namespace
}  // namespace pick_steps

std::expected<std::string, platform::PlatformError> media_path_from_uri(std::string_view uri) {
    using namespace pick_steps;
    const auto trimmed = base::trim_white_space(uri);
    if (trimmed.empty()) return std::unexpected(platform::PlatformError::invalid_parameter("file uri is empty"));
    auto rest = trimmed;
    if (rest.starts_with("file://")) rest.remove_prefix(7);
    // A relative path or another host would name no file of this machine.
    if (!rest.starts_with('/'))
        return std::unexpected(platform::PlatformError::invalid_parameter(fmt::format("file uri has no path: {}", trimmed)));
    return base::percent_decode(rest);
}

std::expected<std::vector<PickedMedia>, ApiError> import_picked_media(const ovapp::OvApp& app,
                                                                      const std::string& payload) {
    using namespace pick_steps;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(payload);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(payload_error(fmt::format("pickMedia invalid payload: {}", e.what())));
    }
    if (!json.is_array()) return std::unexpected(payload_error("pickMedia invalid payload: expected array"));
    // All entries are checked before the first one is imported, so a malformed entry further down
    // the list leaves no grant or copy behind.
    auto keys = read_media_keys(json);
    if (!keys) return std::unexpected(payload_error("pickMedia invalid media array payload: " + keys.error()));
    std::vector<PickedMedia> entries;
    for (const auto& key : *keys) {
        auto uri = import_entry(app, key);
        if (!uri) return std::unexpected(std::move(uri.error()));
        if (*uri) entries.push_back({std::move(**uri), key.file_type, key.is_original});
    }
    // Tells a list of nothing but skipped entries from an empty one: [{"uri": " "}] is an error,
    // "[]" returns an empty vector, and one usable entry next to a blank one gives a list of one.
    if (entries.empty() && !keys->empty())
        return std::unexpected(payload_error("pickMedia invalid payload: every selected entry was unusable"));
    return entries;
}

void register_media_operations() {
    using namespace pick_steps;
    register_ov_operation("pickMedia", pick_media_call);
    register_ov_operation("compressImage", compress_image_call);
    register_ov_operation("saveImageToPhotosAlbum", save_image_to_photos_album_call);
    register_ov_operation("saveVideoToPhotosAlbum", save_video_to_photos_album_call);
}

}  // namespace orvane::logic::media

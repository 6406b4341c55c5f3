#pragma once
// ov.pickMedia: images and videos chosen by the user. The options become a
// pick request (kind, one source, count), the platform service answers with
// a payload of picked files, and each file reaches the script as an ov://
// URI: its own when it lies in the app's storage, else a transient grant of
// the file in place; only an entry that is no local path is copied into the
// app's temp folder. {status: "ok", entries: [{uri, fileType, isOriginal}]}
// or {status: "canceled"}.
//
// Threads: the worker of the calling context; the dialog on its own thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/platform/media_pick.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::media {

struct PickMediaOptions {
    std::optional<std::uint32_t> count;
    std::optional<std::vector<std::string>> media_type;
    std::optional<std::vector<std::string>> source_type;
    std::optional<std::string> camera;
    std::optional<double> max_duration_seconds;
};

// The argument, read at the call: undefined gives the defaults; anything else
// must be an object. TypeError E_TYPE "Not JS Object", or E_INVALID_ARG
// "Failed to convert field '<count|media_type|source_type|camera|max_duration>': ...".
std::expected<PickMediaOptions, ApiError> read_pick_media_options(const vesk::Value& argument);

// 1002 "pickMedia invalid mediaType token \"<lower-cased>\"".
std::expected<platform::MediaKind, ApiError> pick_media_kind(const std::optional<std::vector<std::string>>& tokens);

// The listed sources without repeats, in order of first mention, filtered to
// those the platform serves (kept as listed when none is). 1002 "pickMedia
// invalid sourceType token \"<lower-cased>\"".
std::expected<std::vector<platform::MediaSource>, ApiError> pick_media_sources(
    const std::optional<std::vector<std::string>>& tokens);

// The action sheet that lets the user choose among several sources: the
// tapped index, none when cancelled, or its error.
using SourceSheetAnswer = std::expected<std::optional<std::size_t>, ApiError>;
using SourceSheet = std::function<SourceSheetAnswer(const std::vector<std::string>& labels)>;
// The sheet of this host: there is none, since only the album survives the
// platform filter; 6000 "show_action_sheet is not supported on Linux yet".
SourceSheetAnswer no_source_sheet(const std::vector<std::string>& labels);

// The one source: the only one left, else the sheet's choice. None when the
// sheet was cancelled; 1005 "pickMedia source picker returned invalid index".
std::expected<std::optional<platform::MediaSource>, ApiError> choose_media_source(
    const std::vector<platform::MediaSource>& sources, const SourceSheet& sheet);

platform::MediaPickRequest build_media_pick_request(const PickMediaOptions& options, platform::MediaKind kind,
                                                    platform::MediaSource source, std::optional<std::string> page_key);

// One result entry, or none for an entry to skip.
struct PickedMedia {
    std::string uri;
    std::string file_type;
    bool is_original = true;
};
// The payload's entries imported for `app`, in order; the error that ends the
// call. Empty when the payload held no entry ("[]").
std::expected<std::vector<PickedMedia>, ApiError> import_picked_media(const ovapp::OvApp& app,
                                                                      const std::string& payload);

// The local path of a copied entry's URI: trimmed; "file://" removed, the
// rest must begin with "/" and is percent-decoded. InvalidParameter "file uri
// is empty", "file uri has no path: <uri>" (also for a relative path or
// another host, which are never read).
std::expected<std::string, platform::PlatformError> media_path_from_uri(std::string_view uri);

// ov.compressImage(options): the image at `path` as a JPEG in the app's temp
// folder "image-compress", {uri}. Decoding and encoding run on the blocking
// pool. See compress_image.cpp.
vesk::Result<vesk::Value> compress_image_call(const vesk::CallInfo& call);

// ov.saveImageToPhotosAlbum / ov.saveVideoToPhotosAlbum({filePath}): the path
// is checked, then the platform answers; there is no album on Linux (6000).
vesk::Result<vesk::Value> save_image_to_photos_album_call(const vesk::CallInfo& call);
vesk::Result<vesk::Value> save_video_to_photos_album_call(const vesk::CallInfo& call);

// Registers pickMedia, compressImage and the two album calls.
void register_media_operations();

}  // namespace orvane::logic::media

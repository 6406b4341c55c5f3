#pragma once
// ov.openFile and ov.getImageInfo.
//
// ov.openFile({filePath, fileType?, mode?, showMenu?}) hands a file of the
// app's to the desktop (xdg-open, waited for on the blocking pool). Only a
// regular file that nothing would run is handed over: one with an execute
// bit, an ELF, "#!" or "MZ" header, a name of an executable type (a
// ".desktop" launcher, a script) or a launcher's content is refused with 3000
// and the check's own detail before any process starts. Modes: "auto" (blank or absent),
// "review", "external"; on Linux all three open the file the same way.
// Texts: 1002 "openFile requires mode to be auto, review, or external",
// 1002 "openFile requires filePath", the resolver's refusals, 1005 "failed
// to launch shell open: <e>", 1005 "shell open exited with status <s>".
//
// ov.getImageInfo({path}) resolves with {width, height, type, path} from the
// image's header (image_header.h), reading on the worker what the header
// needs, at most kImageHeaderReadLimit bytes. `type` follows the path's ending only; `path` is the
// input for an ov:// URI or a relative path, and the ov:// URI of an
// absolute path (one that begins with "/" or holds ":"; 1005 "getImageInfo
// failed to convert path to ov:// uri" when it has none). Texts: 1005
// "Failed to open image file <path>: <e>", 1005 "Failed to read image
// dimensions: <e>", the file-URI normaliser's texts.
//
// Threads: the worker of the calling context.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic::fs {

// The MIME type of a document type hint (lower-cased, not trimmed): pdf, doc,
// docx, ppt, pptx, xls, xlsx, zip; none for anything else.
std::optional<std::string_view> document_mime_type(std::string_view file_type);

// The image MIME type of a path by its ending ("image/jpeg" when unknown).
std::string_view image_mime_type(std::string_view path);

// Registers "openFile" and "getImageInfo"; once.
void register_file_member_operations();

}  // namespace orvane::logic::fs

#pragma once
// The bytes of `settings.json`, both ways. No files, no cache.
#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/json_reader.h"
#include "orvane/settings/settings.h"

namespace orvane::settings {

// Reads the record from the whole file content (format in settings.h). Bytes
// that are not UTF-8 anywhere in the file fail, also inside values that are
// otherwise skipped.
json::Result<Settings> parse_settings(std::string_view bytes);

// The file content for `settings`; fails with the serialiser's text when a
// field is not valid UTF-8.
std::expected<std::string, std::string> serialize_settings(const Settings& settings);

}  // namespace orvane::settings

#pragma once
// Cloud state files: one file per key under the app-state directory, holding
// exactly the bytes last written. A value may still sit in the secure store
// under the same key (from before the files): reads fall back to it while no
// file exists, and a write deletes it once the new file has been read back and
// compared byte for byte.
//
// A write never removes the old file first: the bytes go to a new temporary
// sibling ("." name "." 32 hex digits ".tmp", created exclusively, never
// through a link), are flushed, and the sibling is renamed over the old file
// before the folder is flushed. A crash at any step leaves the old content or
// the new. Writers of one key are serialised by their caller.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/cloud/api_error.h"

namespace ostrel::cloud {

// The secure-store operations the state files fall back on.
struct StateSecrets {
    std::function<CloudResult<std::optional<std::string>>(std::string_view)> get;
    std::function<CloudResult<void>(std::string_view)> remove;
};

// Every character that is not an ASCII letter, digit, "-", "." or "_" becomes
// one "_" (a multi-byte character too): "a/b:c" gives "a_b_c".
std::string sanitize_state_key(std::string_view key);

CloudResult<std::optional<std::string>> read_state_file(const std::filesystem::path& dir, std::string_view key,
                                                        const StateSecrets& secrets);
CloudResult<void> write_state_file(const std::filesystem::path& dir, std::string_view key, std::string_view bytes,
                                   const StateSecrets& secrets);
CloudResult<void> delete_state_file(const std::filesystem::path& dir, std::string_view key, const StateSecrets& secrets);

}  // namespace ostrel::cloud

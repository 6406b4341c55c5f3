#pragma once
// Transient file grants: a file the file or media picker returned to an app
// session may be handed back by that session to other host features (share,
// clipboard) although it lies outside the app's own directories. A reference
// is the picker's text: a "content:", "datashare:" or "file:" URI (scheme in
// any case) without control characters; its normal form is the trimmed text.
// A grant is (app id, session id, normal form); closing the session removes
// its grants, so a reopened app starts without them.
//
// Threads: any thread. The grant set is sharded; a test takes one shard's
// read lock, an insertion or removal its write lock.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

// The normal form, or InvalidParameter "invalid transient file reference".
std::expected<std::string, OvAppError> normalize_transient_file_reference(std::string_view reference);

// Records a picker's result for the session; the reference's error otherwise.
std::expected<void, OvAppError> add_transient_file_grant(std::string_view app_id, std::uint64_t session_id,
                                                         std::string_view reference);

// Whether the app's current session holds a grant for `reference`; false for
// an invalid reference.
bool has_transient_file_grant(const OvApp& app, std::string_view reference);

// Removes every grant of the session.
void remove_transient_file_grants(std::string_view app_id, std::uint64_t session_id);

}  // namespace orvane::ovapp

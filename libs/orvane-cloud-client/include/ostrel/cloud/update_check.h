#pragma once
// The cloud service's reply to an update check, `CheckUpdateResponse`, read
// leniently: unknown members skipped, null for an absent optional member, a
// member twice is an error, records may be positional arrays. Nothing else is
// checked here (the version is not parsed, the address and digest may be
// empty): the update check and the store check the offer afterwards.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json_reader.h"
#include "orvane/update/update_info.h"

namespace ostrel::cloud {

// One offer as the reply carries it.
struct UpdateOffer {
    std::string version;                                      // required
    std::string download_url;                                 // "" when absent; null refused
    std::string sha256;                                       // "" when absent; null refused
    std::optional<std::string> min_runtime;
    std::optional<std::int64_t> package_size;                 // an integer without fraction or exponent
    std::optional<std::vector<std::string>> release_notes;    // an empty list differs from none
    std::optional<orvane::update::UpdateAuthentication> authentication;

    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct CheckUpdateResponse {
    std::optional<UpdateOffer> update_info;  // none: no offer

    friend bool operator==(const CheckUpdateResponse&, const CheckUpdateResponse&) = default;
};

// The whole reply body; the error is the strict reader's.
orvane::json::Result<CheckUpdateResponse> read_check_update_response(std::string_view body);

}  // namespace ostrel::cloud

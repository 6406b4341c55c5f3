#include "ostrel/cloud/update_check.h"

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"

namespace ostrel::cloud {
namespace {

using orvane::json::Field;
using orvane::json::Reader;
using orvane::json::RecordSpec;
using orvane::json::Result;
using orvane::json::Status;

constexpr Field kResponseFields[] = {{"updateInfo"}};
constexpr RecordSpec kResponseSpec{"CheckUpdateResponse", kResponseFields};
constexpr Field kOfferFields[] = {{"version", true}, {"downloadUrl"},  {"sha256"},        {"minRuntime"},
                                  {"packageSize"},   {"releaseNotes"}, {"authentication"}};
constexpr RecordSpec kOfferSpec{"UpdateInfo", kOfferFields};
constexpr Field kAuthenticationFields[] = {{"signed", true}, {"signatures", true}};
constexpr RecordSpec kAuthenticationSpec{"UpdateAuthentication", kAuthenticationFields};

Result<orvane::update::UpdateAuthentication> read_authentication(Reader& r) {
    orvane::update::UpdateAuthentication out;
    auto read = orvane::json::read_record(r, kAuthenticationSpec, [&](std::size_t i) -> Status {
        if (i == 0) return orvane::json::read_into(out.signed_manifest, r.read_string());
        return orvane::json::read_into(out.signatures, orvane::json::read_string_list(r));
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

Result<UpdateOffer> read_offer(Reader& r) {
    UpdateOffer out;
    auto read = orvane::json::read_record(r, kOfferSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return orvane::json::read_into(out.version, r.read_string());
            case 1: return orvane::json::read_into(out.download_url, r.read_string());
            case 2: return orvane::json::read_into(out.sha256, r.read_string());
            case 3: return orvane::json::read_optional(r, out.min_runtime, [&] { return r.read_string(); });
            case 4: return orvane::json::read_optional(r, out.package_size, [&] { return r.read_signed(); });
            case 5: return orvane::json::read_optional(r, out.release_notes, [&] { return orvane::json::read_string_list(r); });
            default: return orvane::json::read_optional(r, out.authentication, [&] { return read_authentication(r); });
        }
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

}  // namespace

Result<CheckUpdateResponse> read_check_update_response(std::string_view body) {
    return orvane::json::parse_document(body, [](Reader& r) -> Result<CheckUpdateResponse> {
        CheckUpdateResponse out;
        auto read = orvane::json::read_record(r, kResponseSpec, [&](std::size_t) -> Status {
            return orvane::json::read_optional(r, out.update_info, [&] { return read_offer(r); });
        });
        if (!read) return std::unexpected(read.error());
        return out;
    });
}

}  // namespace ostrel::cloud

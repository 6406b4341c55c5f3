#pragma once
// UpdateInfo: one update offer as an update provider gives it, with the optional
// signed manifest that pins down which package the offer is for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::update {

// The `authentication` member of an offer.
struct UpdateAuthentication {
    // `signed`: base64url (no padding) of the manifest's JSON bytes.
    std::string signed_manifest;
    // `signatures`: base64url of 64-byte Ed25519 signatures over those bytes;
    // one or two are accepted.
    std::vector<std::string> signatures;

    friend bool operator==(const UpdateAuthentication&, const UpdateAuthentication&) = default;
};

struct UpdateInfo {
    std::string version;                                // `version`: the offered version
    std::string download_url;                           // `downloadUrl`: where the package archive is
    std::string sha256;                                 // `sha256`: the package's SHA-256, hexadecimal
    std::optional<std::string> min_runtime;             // `minRuntime`: lowest runtime the package needs
    std::optional<std::uint64_t> package_size;          // `packageSize`: bytes
    std::optional<std::string> release_notes;           // `releaseNotes`
    std::optional<UpdateAuthentication> authentication; // `authentication`

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace orvane::update

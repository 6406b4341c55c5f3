#pragma once
// The limits of signed update offers, checked before anything is decoded or
// parsed further.
#include <cstddef>

namespace orvane::update {

// Decoded bytes of a signed manifest: a handful of short texts fit many times
// over, and the JSON reader never sees more.
inline constexpr std::size_t kMaxSignedManifestBytes = 8192;
// Signatures per offer: one per trusted key, so a key can be rotated while
// offers still verify against the old one.
inline constexpr std::size_t kMinSignatures = 1;
inline constexpr std::size_t kMaxSignatures = 2;
// Trusted public keys per build: the current key and its successor. Together
// with kMaxSignatures this bounds the work per offer to four signature checks.
inline constexpr std::size_t kMaxTrustedUpdateKeys = 2;
// Raw Ed25519 sizes.
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

}  // namespace orvane::update

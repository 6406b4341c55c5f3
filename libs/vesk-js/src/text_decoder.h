#pragma once
// UTF-8 output, and the legacy decoders of TextDecoder (everything but UTF-8, which the script
// half decodes itself): single-byte tables, UTF-16 and, for the CJK encodings,
// ICU's converters. Each keeps what a streamed call left unfinished.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/text.h"

namespace vesk::detail {

using orvane::base::append_utf8;

// The encoding a label names (case and surrounding ASCII white space
// ignored), by its canonical lower-case name; none for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

class LegacyDecoder {
public:
    // A decoder for a canonical name other than "utf-8"; none when the name
    // is not one.
    static std::unique_ptr<LegacyDecoder> create(std::string_view encoding);
    virtual ~LegacyDecoder() = default;

    // Decodes `bytes` after what earlier streamed calls left, to UTF-8.
    // Malformed input becomes U+FFFD, or with `fatal` ends the call with none
    // (and the decoder starts afresh). With `flush`, an unfinished sequence at
    // the end is malformed; without, it waits for the next call.
    virtual std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool fatal, bool flush) = 0;
    // Forgets anything unfinished.
    virtual void reset() = 0;
};

}  // namespace vesk::detail

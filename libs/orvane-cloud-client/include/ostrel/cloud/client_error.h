#pragma once
// CloudClientError: why a step of the cloud client below a script call gave no
// value (consent, a cache or journal file, a compression step, an avatar
// fetch, a reply or file that does not read). The kind is what a caller branches on; the text is the display text,
// unchanged from what users and logs have always been shown. Failures a script
// sees travel as ApiError instead.
#include <cstdint>
#include <string>
#include <utility>

namespace ostrel::cloud {

struct CloudClientError {
    enum class Kind : std::uint8_t {
        EmptyTarget,           // "Quennet ovappId cannot be empty."
        NotConfigured,         // "orvaneId is not configured for the current host app"
        ConsentDeclined,       // kConsentDeclined: no prompt, or the user said no
        ConsentNeedsApproval,  // kConsentNeedsApproval: the thread's mode denies
        PromptFailed,          // the consent prompt's own failure text
        NoHostAdapter,         // "resolve ... failed: no host adapter"
        Io,                    // a file of the client: the path and the system's text
        Compression,           // zlib's text
        Fetch,                 // an identity asset request failed
        Malformed,             // a reply, file or word that does not read: the reader's text
        OtherVersion,          // a cached file of another version (no text: it is dropped quietly)
    };

    Kind kind = Kind::Io;
    std::string text;

    friend bool operator==(const CloudClientError&, const CloudClientError&) = default;
};

inline CloudClientError malformed(std::string text) { return {CloudClientError::Kind::Malformed, std::move(text)}; }

// The display text, exactly.
inline const std::string& to_string(const CloudClientError& error) { return error.text; }

}  // namespace ostrel::cloud

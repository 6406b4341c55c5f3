/*
 * Maps each kind of shell error to one sentence, filled from the error's text and its two numbers.
 * What the numbers mean depends on the kind, so code that builds an error must set them in the
 * order used here.
 */
#include "orvane/shell/shell_error.h"

#include <fmt/format.h>

namespace orvane::shell {

std::string to_string(const ShellError& e) {
    using K = ShellError::Kind;
    // Without a default label, a compiler that warns about unhandled enumerators can point at a
    // new kind that has no sentence yet.
    switch (e.kind) {
        case K::EmptyActionId: return "shell sidebar action id must not be empty";
        case K::EmptyActionField: return fmt::format("shell sidebar action field '{}' must not be empty", e.text);
        case K::DuplicateActionId: return fmt::format("duplicate shell sidebar action id '{}'", e.text);
        case K::ActionNotFound: return fmt::format("shell sidebar action '{}' was not found", e.text);
        case K::EmptyActionUpdate: return fmt::format("shell sidebar action update for '{}' is empty", e.text);
        case K::HeaderLimit: return fmt::format("shell sidebar action header accepts at most {} items", e.first);
        case K::ValueFooterOnly:
            return fmt::format("\"value\" is footer-only; move action \"{}\" to placement: \"footer\"", e.text);
        // The limit comes first and the actual count second: 2, 3 and the text "a, b, c" end in
        // "got 3 (a, b, c)".
        case K::FooterValueLimit:
            return fmt::format("at most {} footer actions may carry a value; got {} ({})", e.first, e.second, e.text);
        case K::IconNotLocal:
            return fmt::format("shell sidebar action icon '{}' must be an ovapp-accessible local resource path", e.text);
        case K::NotInitialized: return "shell runtime is not initialized";
        case K::HostOperation: return fmt::format("shell host operation failed: {}", e.text);
        case K::ActionDisabled: return fmt::format("shell sidebar action '{}' is disabled", e.text);
        // The first number is the caller's generation and the second the current one.
        case K::StaleActionGeneration:
            return fmt::format("stale shell sidebar action generation {}; current generation is {}", e.first, e.second);
        case K::StateChangedConcurrently:
            return fmt::format("shell state changed concurrently (expected generation {}, found {})", e.first, e.second);
        case K::PinsChangedConcurrently: return "shell Pins changed concurrently";
        case K::PinLimit: return fmt::format("shell Pin limit reached ({})", e.first);
        case K::UnsupportedVersion: return fmt::format("unsupported shell state version {}", e.first);
        case K::InvalidState: return fmt::format("invalid shell state: {}", e.text);
        case K::Io: return fmt::format("shell state I/O failed: {}", e.text);
        case K::NotRunning: return fmt::format("ovapp '{}' is not running", e.text);
        // These kinds already carry a complete sentence, so it is passed on without a prefix.
        case K::Unavailable:
        case K::Refused:
        case K::NotFound:
        case K::Failed: return e.text;
    }
    // Reached only when kind holds a value outside the enumerators, for instance after a cast.
    return "shell state error";
}

}  // namespace orvane::shell

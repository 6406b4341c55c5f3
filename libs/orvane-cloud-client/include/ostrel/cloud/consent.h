#pragma once
// The consent step in front of every cloud-function call: a call that only
// reads goes ahead; any other needs a decision, from the user through the
// consent prompt (the product's consent card) or from a caller that decided
// beforehand by setting the thread's consent mode. Agent tool calls set the
// mode from their approval flag and learn afterwards whether consent was
// needed; command-line requests leave it alone, so the user is asked.
//
// Threads: the mode is per thread and needs no lock. The prompt slot's lock is
// held only while the callback is copied out, never while it runs, so a
// prompt that waits for the user blocks only its own caller.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/cloud/client_error.h"
#include "ostrel/cloud/delegate_manifest.h"

namespace ostrel::cloud {

inline constexpr std::string_view kConsentDeclined = "(permission): The user declined this function call.";
inline constexpr std::string_view kConsentNeedsApproval = "(permission): This function call needs the user's approval.";

enum class ConsentModeKind : std::uint8_t {
    Ask,       // the consent prompt decides
    Deny,      // a call that needs consent fails at once
    Approved,  // a call that needs consent goes ahead
};

struct ConsentMode {
    ConsentModeKind mode = ConsentModeKind::Ask;
    // The effect of the last call that needed consent under Deny or Approved;
    // meaningful only after the caller cleared it.
    std::optional<FunctionEffect> required_effect;
};

// The calling thread's mode; every thread starts in Ask.
ConsentMode& thread_consent_mode();
// Puts the thread back in Ask; required_effect stays.
void reset_consent_mode();

// One decided call on this thread: sets the mode and clears required_effect;
// the thread is back in Ask when the scope ends, also by unwinding.
class ConsentModeScope {
public:
    explicit ConsentModeScope(ConsentModeKind mode);
    ~ConsentModeScope();
    ConsentModeScope(const ConsentModeScope&) = delete;
    ConsentModeScope& operator=(const ConsentModeScope&) = delete;

    // The effect a step refused under Deny (consent is needed), or none.
    std::optional<FunctionEffect> refused_effect() const;
};

struct ConsentRequest {
    std::string target_id;      // as the request gave it
    std::string function_name;  // "upload" for uploads
    FunctionEffect effect = FunctionEffect::Unknown;
};

enum class ConsentAnswer : std::uint8_t { Allow, Deny };

// Allow, deny, or a failure text handed on unchanged.
using ConsentPrompt = std::function<std::expected<ConsentAnswer, CloudClientError>(const ConsentRequest&)>;

// Fills the process-wide prompt slot, replacing an earlier callback (an empty
// one empties it).
void install_consent_prompt(ConsentPrompt prompt);

// Lets the call go ahead, or says why not: ConsentDeclined with
// kConsentDeclined (Ask: no prompt installed, or the user denied), the
// prompt's own failure, or ConsentNeedsApproval with kConsentNeedsApproval
// (Deny).
std::expected<void, CloudClientError> require_consent(std::string_view target_id, std::string_view function_name,
                                                 FunctionEffect effect);

}  // namespace ostrel::cloud

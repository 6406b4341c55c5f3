#include "ostrel/cloud/consent.h"

#include <mutex>
#include <utility>

namespace ostrel::cloud {
namespace {

thread_local ConsentMode t_consent_mode;

std::mutex g_prompt_mutex;
ConsentPrompt g_prompt;

ConsentPrompt installed_prompt() {
    std::lock_guard lock(g_prompt_mutex);
    return g_prompt;
}

}  // namespace

ConsentMode& thread_consent_mode() { return t_consent_mode; }

void reset_consent_mode() { t_consent_mode.mode = ConsentModeKind::Ask; }

ConsentModeScope::ConsentModeScope(ConsentModeKind mode) {
    t_consent_mode.mode = mode;
    t_consent_mode.required_effect.reset();
}

ConsentModeScope::~ConsentModeScope() { reset_consent_mode(); }

std::optional<FunctionEffect> ConsentModeScope::refused_effect() const {
    if (t_consent_mode.mode != ConsentModeKind::Deny) return std::nullopt;
    return t_consent_mode.required_effect;
}

void install_consent_prompt(ConsentPrompt prompt) {
    std::lock_guard lock(g_prompt_mutex);
    g_prompt = std::move(prompt);
}

std::expected<void, CloudClientError> require_consent(std::string_view target_id, std::string_view function_name,
                                                 FunctionEffect effect) {
    if (effect == FunctionEffect::Read) return {};
    ConsentMode& mode = t_consent_mode;
    switch (mode.mode) {
        case ConsentModeKind::Deny:
            mode.required_effect = effect;
            return std::unexpected(
                CloudClientError{CloudClientError::Kind::ConsentNeedsApproval, std::string(kConsentNeedsApproval)});
        case ConsentModeKind::Approved:
            mode.required_effect = effect;
            return {};
        case ConsentModeKind::Ask: break;
    }
    const ConsentPrompt prompt = installed_prompt();
    const auto declined = [] {
        return std::unexpected(CloudClientError{CloudClientError::Kind::ConsentDeclined, std::string(kConsentDeclined)});
    };
    if (!prompt) return declined();
    auto answer = prompt(ConsentRequest{std::string(target_id), std::string(function_name), effect});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (*answer != ConsentAnswer::Allow) return declined();
    return {};
}

}  // namespace ostrel::cloud

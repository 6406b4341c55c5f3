// The consent step: effect and thread mode decide whether the prompt is
// asked, what a refusal says and what the caller learns afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/cloud/consent.h"

namespace ostrel::cloud {
namespace {

using Mode = ConsentModeKind;

// Runs the consent step through its combinations of function effect and thread mode, with a
// recording prompt in place of the real card. The recorder keeps each request and gives a preset
// answer, so a test can see both whether the user would have been asked and what came of it. The
// installed prompt outlives a single call, so each test holds a PromptSlot to clear it at the end.
// The mode belongs to the thread and is set by a ConsentModeScope for as long as that object
// lives.
struct PromptRecorder {
    std::vector<ConsentRequest> asked;
    std::expected<ConsentAnswer, CloudClientError> answer = ConsentAnswer::Allow;
    void install() {
        // The lambda holds a pointer to this recorder, so no consent call may be made once the
        // recorder is gone unless the prompt has been replaced. The answer is read when the prompt
        // is called, not when it is installed.
        install_consent_prompt([this](const ConsentRequest& request) {
            asked.push_back(request);
            return answer;
        });
    }
};

struct PromptSlot {
    // A destructor runs even when an ASSERT leaves the test early, so no prompt is carried into
    // the next test.
    ~PromptSlot() { install_consent_prompt(nullptr); }
};

TEST(ConsentStep, EffectAndModeDecide) {
    PromptSlot slot;
    using Kind = CloudClientError::Kind;
    const CloudClientError declined{Kind::ConsentDeclined, std::string(kConsentDeclined)};
    const CloudClientError approval{Kind::ConsentNeedsApproval, std::string(kConsentNeedsApproval)};
    const CloudClientError card_failed{Kind::PromptFailed,
                                       "(unavailable): The consent card could not be shown: banner waiter dropped"};
    // An empty failure means consent is given. The last field is the effect noted on the thread
    // while the scope is still open.
    struct Case {
        const char* what;
        FunctionEffect effect;
        Mode mode;
        std::optional<std::expected<ConsentAnswer, CloudClientError>> prompt;  // none: no prompt installed
        std::optional<CloudClientError> failure;
        bool prompt_asked;
        std::optional<FunctionEffect> required_after;
    };
    // Where no prompt is expected, the preset answer is mostly the opposite of the outcome, so
    // asking by mistake would show. Read passes in either mode tested, even with an answer of
    // Deny. Write under Deny fails although the prompt would allow it. Approved passes without
    // asking but still notes the effect. An unknown effect is asked about, and a missing prompt
    // counts as a refusal.
    const Case cases[] = {
        {"read under deny", FunctionEffect::Read, Mode::Deny, ConsentAnswer::Deny, {}, false, {}},
        {"read under ask", FunctionEffect::Read, Mode::Ask, ConsentAnswer::Deny, {}, false, {}},
        {"write under deny", FunctionEffect::Write, Mode::Deny, ConsentAnswer::Allow, approval, false,
         FunctionEffect::Write},
        {"sensitive under approved", FunctionEffect::Sensitive, Mode::Approved, ConsentAnswer::Deny, {}, false,
         FunctionEffect::Sensitive},
        {"write, user allows", FunctionEffect::Write, Mode::Ask, ConsentAnswer::Allow, {}, true, {}},
        {"sensitive, user denies", FunctionEffect::Sensitive, Mode::Ask, ConsentAnswer::Deny, declined, true, {}},
        {"unknown, card fails", FunctionEffect::Unknown, Mode::Ask, std::unexpected(card_failed), card_failed, true,
         {}},
        {"write, no prompt installed", FunctionEffect::Write, Mode::Ask, std::nullopt, declined, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PromptRecorder prompt;
        // The prompt of the previous row points at a recorder that no longer exists, and the last
        // row needs to run with none installed.
        install_consent_prompt(nullptr);
        if (c.prompt) {
            prompt.answer = *c.prompt;
            prompt.install();
        }
        std::expected<void, CloudClientError> outcome;
        std::optional<FunctionEffect> required;
        {
            // The inner block ends the scope before the mode is checked again. The required effect
            // has to be read inside it, while the scope's state still applies.
            const ConsentModeScope scope(c.mode);
            outcome = require_consent("shop ", "refund", c.effect);
            required = thread_consent_mode().required_effect;
        }
        EXPECT_EQ(thread_consent_mode().mode, Mode::Ask);
        EXPECT_EQ(outcome.has_value(), !c.failure);
        // Both conditions are needed: error() may not be called on a success, and the mismatch has
        // already been reported above.
        if (c.failure && !outcome) {
            EXPECT_EQ(outcome.error(), *c.failure);
        }
        EXPECT_EQ(required, c.required_after);
        ASSERT_EQ(prompt.asked.size(), c.prompt_asked ? 1u : 0u);
        if (c.prompt_asked) {
            // The target as the request gave it, untrimmed, and the effect as it is.
            EXPECT_EQ(prompt.asked[0].target_id, "shop ");
            EXPECT_EQ(prompt.asked[0].function_name, "refund");
            EXPECT_EQ(prompt.asked[0].effect, c.effect);
        }
    }
}

TEST(ConsentStep, ReadLeavesAnEarlierRequiredEffectAndResetAsksAgain) {
    PromptSlot slot;
    PromptRecorder prompt;
    prompt.install();
    {
        const ConsentModeScope scope(Mode::Deny);
        ASSERT_FALSE(require_consent("shop", "refund", FunctionEffect::Sensitive));
        ASSERT_TRUE(require_consent("shop", "list", FunctionEffect::Read));
        // The Read call that passed in between must not wipe the Sensitive effect noted by the
        // refusal before it.
        EXPECT_EQ(scope.refused_effect(), FunctionEffect::Sensitive);
    }
    // Back in Ask: the prompt is asked, whatever the thread was in.
    EXPECT_TRUE(require_consent("shop", "refund", FunctionEffect::Write));
    // Three consent calls have been made by now, and only the one outside the Deny scope reached
    // the prompt.
    EXPECT_EQ(prompt.asked.size(), 1u);
    {
        const ConsentModeScope scope(Mode::Approved);
        EXPECT_TRUE(require_consent("shop", "refund", FunctionEffect::Write));
        // Approved mode does note a required effect, as the table above shows, but that does not
        // count as refused.
        EXPECT_EQ(scope.refused_effect(), std::nullopt) << "approved: nothing was refused";
    }
}

TEST(ConsentStep, TheModeIsPerThreadAndComesBackAfterUnwinding) {
    PromptSlot slot;
    PromptRecorder prompt;
    // With an answer of Deny, the last call of this test can only be declined if the Approved mode
    // is really gone.
    prompt.answer = ConsentAnswer::Deny;
    prompt.install();
    try {
        const ConsentModeScope scope(Mode::Approved);
        std::optional<Mode> other_thread;
        // The new thread reads its own mode while this one is Approved. The join makes sure the
        // value is written before it is compared.
        std::thread([&] { other_thread = thread_consent_mode().mode; }).join();
        EXPECT_EQ(other_thread, Mode::Ask);
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(thread_consent_mode().mode, Mode::Ask);
    EXPECT_EQ(to_string(require_consent("shop", "refund", FunctionEffect::Write).error()), kConsentDeclined);
}

}  // namespace
}  // namespace ostrel::cloud

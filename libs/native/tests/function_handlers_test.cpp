// The "function" control namespace over scripted cloud operations: argument
// checks, the effect lookup and consent before a call, and the error texts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud_function_operations.h"
#include "function_handlers.h"
#include "ostrel/cloud/cloud_client.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/consent.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::native {
namespace {

using orvane::control::Json;
using orvane::control::JsonValue;

// What the handler answered: the result's JSON or "error: " and the text.
std::string call(std::string_view method, std::optional<Json> params) {
    // A request without parameters reaches the handler as an empty optional, not as an empty
    // object, so the tests can cover both forms.
    std::optional<JsonValue> given;
    if (params) given = JsonValue(*params);
    // The answer has two layers. An empty outer value means the method is outside this namespace,
    // as with ostrel.apps.list; an inner error means the namespace took the method and refused it,
    // as with function.remove. The outer layer has to be tested first, since the inner one exists
    // only when the outer is filled.
    auto result = handle_function_namespace(method, std::move(given));
    if (!result) return "not handled";
    if (!*result) return "error: " + to_string(result->error());
    return (*result)->get().dump();
}

// Replaces the cloud operations and the consent prompt with fakes that write to one shared log, so
// a test can compare the exact order of lookup, question and call. The fakes read the manifest,
// the answer and the failure when they are called, not when they are installed, so a test can
// change those fields at any point.
class FunctionHandlers : public ::testing::Test {
protected:
    FunctionHandlers() {
        ostrel::cloud::install_cloud_runtime(
            std::make_shared<const ostrel::cloud::CloudRuntime>(ostrel::cloud::CloudRuntimeConfig{}));
        FunctionOperations operations;
        operations.manifest = [this](const std::string& target) -> FunctionResult<JsonValue> {
            seen.push_back("manifest " + target);
            return JsonValue(manifest);
        };
        operations.describe = [this](const std::string& target, const std::string& name) -> FunctionResult<JsonValue> {
            seen.push_back("describe " + target + " " + name);
            // Listed functions are searched first. The separate upload entry is used only when no
            // listed function bears that name, and only while the manifest still has the entry.
            for (const auto& entry : manifest["functions"])
                if (entry["name"] == name) return JsonValue(entry);
            if (name == "upload" && manifest.contains("upload")) return JsonValue(manifest["upload"]);
            // The same failure has two outcomes in the tests: function.info reports it, while
            // function.invoke treats the effect as unknown and asks for consent.
            return std::unexpected(FunctionFailure{"not_found", std::nullopt, "Cloud function is not available."});
        };
        operations.invoke = [this](const std::string& target, const std::string& name,
                                   const std::string& payload) -> FunctionResult<JsonValue> {
            // The payload arrives already written out as JSON text, so a request without one is
            // logged with the word null.
            seen.push_back("invoke " + target + " " + name + " " + payload);
            // Tested after the log entry is made, so a call that fails still shows up in the log.
            // Lookups ignore this field and keep succeeding.
            if (failing) return std::unexpected(*failing);
            return JsonValue(Json{{"ok", true}});
        };
        operations.upload = [this](const std::string& target, const std::string& file,
                                   const std::string& payload) -> FunctionResult<JsonValue> {
            seen.push_back("upload " + target + " " + file + " " + payload);
            return JsonValue(Json{{"id", 1}});
        };
        install_function_operations(std::move(operations));
        // The question is logged too. A sequence without a consent entry therefore proves that
        // nobody was asked, not merely that the answer was yes.
        ostrel::cloud::install_consent_prompt([this](const ostrel::cloud::ConsentRequest& request) {
            seen.push_back("consent " + request.target_id + " " + request.function_name);
            return std::expected<ostrel::cloud::ConsentAnswer, ostrel::cloud::CloudClientError>(answer);
        });
    }
    ~FunctionHandlers() override {
        // Both sets of callbacks hold a pointer to this fixture and live in process-wide places,
        // so they must be taken out before the members they use are destroyed. A new callback that
        // captures the fixture needs the same treatment here.
        install_function_operations({});
        ostrel::cloud::install_consent_prompt(nullptr);
    }

    // Holds the runtime the handlers find installed.
    ostrel::cloud::CloudClient cloud;
    // The number 7 stands for an effect that is not a word at all, which must be handled as
    // unknown rather than as reading. Upload sits outside the functions array, with its own
    // effect.
    Json manifest = Json::parse(R"({"functions":[{"name":"read","effect":"read"},{"name":"write","effect":"write"},
                                                 {"name":"odd","effect":7}],"upload":{"effect":"sensitive"}})");
    std::vector<std::string> seen;
    ostrel::cloud::ConsentAnswer answer = ostrel::cloud::ConsentAnswer::Allow;
    // When set, it is what the fake invoke returns in place of its result.
    std::optional<FunctionFailure> failing;
};

// A missing, an empty and a non-string app share one text. An app of two spaces passes that check
// and is refused later, after trimming, with the text about the target id.
TEST_F(FunctionHandlers, RequestsAreCheckedBeforeAnyCloudWork) {
    const struct {
        std::string method;
        std::optional<Json> params;
        std::string answer;
    } cases[] = {
        {"ostrel.apps.list", std::nullopt, "not handled"},
        {"function.remove", std::nullopt, "error: unknown function handler: function.remove"},
        {"function.list", std::nullopt, "error: (usage): --app is required and cannot be empty"},
        {"function.list", Json{{"app", ""}}, "error: (usage): --app is required and cannot be empty"},
        {"function.list", Json{{"app", 3}}, "error: (usage): --app is required and cannot be empty"},
        {"function.info", Json{{"app", "shop"}}, "error: (usage): invalid args for function.info: missing field `name`"},
        {"function.upload", Json{{"app", "shop"}, {"file", 1}},
         "error: (usage): invalid args for function.upload: invalid type for `file`, expected a string"},
        {"function.invoke", Json{{"app", "  "}, {"name", "write"}},
         "error: (usage): Target ovapp id is required and cannot be empty."},
        {"function.info", Json{{"app", "shop"}, {"name", " "}}, "error: (usage): Cloud function name cannot be empty."},
        {"function.invoke", Json{{"app", "shop"}, {"name", "write"}, {"payload", "\xff"}},
         "error: (usage): payload is not valid JSON: "},
    };
    // Only the beginning is compared, because the payload case ends in the JSON library's own
    // words. That case holds the byte 0xff, which is not valid UTF-8: nlohmann's json stores such
    // a string but throws when writing it out, and the handler must turn that into a usage error.
    for (const auto& c : cases) EXPECT_TRUE(call(c.method, c.params).starts_with(c.answer)) << c.method << " " << c.answer;
    // No lookup, question or call was made for any of the cases above.
    EXPECT_EQ(seen, std::vector<std::string>{});
}

TEST_F(FunctionHandlers, ListingAndDescribing) {
    // The app id comes back trimmed. The expected text has name before effect, which holds only
    // while Json keeps insertion order; a type that sorts its keys would put effect first.
    EXPECT_EQ(call("function.list", Json{{"app", " shop "}}),
              R"({"app":"shop","functions":[{"name":"read","effect":"read"},{"name":"write","effect":"write"},)"
              R"({"name":"odd","effect":7}],"upload":{"effect":"sensitive"}})");
    // With no upload entry in the manifest the key must be absent from the listing, not present
    // with a null value.
    manifest.erase("upload");
    EXPECT_EQ(call("function.list", Json{{"app", "shop"}}).find("upload"), std::string::npos);
    EXPECT_EQ(call("function.info", Json{{"app", "shop"}, {"name", " read "}}), R"({"name":"read","effect":"read"})");
    EXPECT_EQ(call("function.info", Json{{"app", "shop"}, {"name", "nope"}}),
              "error: (not_found): Cloud function is not available.");
}

TEST_F(FunctionHandlers, OnlyAReadingFunctionGoesAheadWithoutConsent) {
    EXPECT_EQ(call("function.invoke", Json{{"app", "shop"}, {"name", "read"}, {"payload", {{"a", 1}}}}), R"({"ok":true})");
    // The effect is looked up even for a reading function, since that lookup is what permits
    // skipping the question.
    EXPECT_EQ(seen, (std::vector<std::string>{"describe shop read", R"(invoke shop read {"a":1})"}));
    // The comparisons are against the whole log, so it is emptied before each new sequence.
    seen.clear();
    // Written, unknown and unlisted effects ask; the answer decides.
    for (const char* name : {"write", "odd", "unlisted"})
        EXPECT_EQ(call("function.invoke", Json{{"app", "shop"}, {"name", name}}), R"({"ok":true})") << name;
    // For the unlisted name the lookup fails with not_found, yet the call goes on to the question:
    // a failed lookup leads to asking, not to refusal and not to silent permission.
    EXPECT_EQ(seen, (std::vector<std::string>{"describe shop write", "consent shop write", "invoke shop write null",
                                              "describe shop odd", "consent shop odd", "invoke shop odd null",
                                              "describe shop unlisted", "consent shop unlisted",
                                              "invoke shop unlisted null"}));
    seen.clear();
    answer = ostrel::cloud::ConsentAnswer::Deny;
    EXPECT_EQ(call("function.invoke", Json{{"app", "shop"}, {"name", "write"}}),
              "error: " + std::string(ostrel::cloud::kConsentDeclined));
    EXPECT_EQ(call("function.upload", Json{{"app", "shop"}, {"file", "/tmp/f"}}),
              "error: " + std::string(ostrel::cloud::kConsentDeclined));
    // After a refusal the log stops at the question, with no invoke or upload entry. The upload's
    // effect is looked up under the function name upload.
    EXPECT_EQ(seen, (std::vector<std::string>{"describe shop write", "consent shop write", "describe shop upload",
                                              "consent shop upload"}));
    seen.clear();
    // An agent's upload: only a file the browser's uploads may take, checked
    // before anything else.
    ostrel::testing::TempDir home;
    const char* saved_home = std::getenv("HOME");
    // Copied because setenv may invalidate the text getenv pointed to. After this line the pointer
    // is only tested for null.
    const std::string kept_home = saved_home ? saved_home : "";
    // With the home folder moved to the temporary one, the key file lies inside it, so the refusal
    // can come only from the hidden .ssh folder.
    ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
    std::filesystem::create_directories(home / ".ssh");
    const auto key = home / ".ssh" / "id_test";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the upload check looks at it.
    std::ofstream(key) << "secret";
    {
        // Applies to this block only; the last upload of the test runs after it has ended.
        ostrel::cloud::ConsentModeScope approved(ostrel::cloud::ConsentModeKind::Approved);
        EXPECT_EQ(call("function.upload", Json{{"app", "shop"}, {"file", key.string()}}),
                  "error: (permission): in a hidden folder or a hidden file");
        EXPECT_EQ(call("function.upload", Json{{"app", "shop"}, {"file", "relative"}, {"payload", 2}}),
                  "error: (permission): not an absolute path");
    }
    // The environment belongs to the whole process, so later tests would otherwise see the
    // temporary home. A variable that was unset before is removed again rather than left empty.
    if (saved_home) ::setenv("HOME", kept_home.c_str(), 1);
    else ::unsetenv("HOME");
    // Even the effect lookup was not reached: the file check comes ahead of it.
    EXPECT_EQ(seen, std::vector<std::string>{});
    // The command line's upload (Ask) is the host's to resolve: no such check.
    answer = ostrel::cloud::ConsentAnswer::Allow;
    // The file need not exist, as the fake upload only logs the path it is given.
    EXPECT_EQ(call("function.upload", Json{{"app", "shop"}, {"file", "/tmp/f"}, {"payload", 2}}), R"({"id":1})");
    EXPECT_EQ(seen.back(), "upload shop /tmp/f 2");
}

TEST_F(FunctionHandlers, CloudFailuresBecomeTextsThatBeginWithTheirClass) {
    // A reading function is used below so that the failure comes from the call itself, with no
    // question in between.
    failing = FunctionFailure{"permission", std::string("NO_SESSION"), "Authentication required."};
    EXPECT_EQ(call("function.invoke", Json{{"app", "shop"}, {"name", "read"}}),
              "error: (permission): Authentication required. Sign in from the app, then retry.");
    const struct {
        FunctionFailure failure;
        std::string text;
    } cases[] = {
        {{"failed", std::string(" QUOTA "), " Over quota "}, "(failed): QUOTA: Over quota"},
        {{"delegate_not_allowed", std::string("DELEGATE_NOT_ALLOWED"), ""}, "(delegate_not_allowed): DELEGATE_NOT_ALLOWED"},
        {{"timeout", std::nullopt, "Cloud service did not respond in time."}, "(timeout): Cloud service did not respond in time."},
        {{"unavailable", std::string(" "), "Cannot reach the cloud service."}, "(unavailable): Cannot reach the cloud service."},
    };
    // Code and message are trimmed and joined by a colon. An empty message leaves no trailing
    // colon, and a code of one space counts as no code, so the last case shows only class and
    // message.
    for (const auto& c : cases) EXPECT_EQ(function_error_text(c.failure), c.text);
}

// Permission errors split by their data: DELEGATE_NOT_ALLOWED becomes a class of its own when the
// kind, once trimmed, is platform, but stays permission when it is business. Data that is not an
// object, like the array in the last case, is ignored instead of failing the conversion.
TEST(CloudFunctionOperations, AnErrorsCodeGivesItsClassAndItsDataTheServicesCode) {
    using ostrel::cloud::ApiError;
    const struct {
        ApiError error;
        std::string text;
    } cases[] = {
        {ApiError::make("E_INVALID_ARG", "Cloud function name cannot be empty."), "(usage): Cloud function name cannot be empty."},
        {ApiError::with_data("E_NOT_FOUND", "Cloud function 'x' is unavailable.", R"({"code":" GONE "})"),
         "(not_found): GONE: Cloud function 'x' is unavailable."},
        {ApiError::with_data("E_PERMISSION_DENIED", "No.", R"({"kind":" platform ","code":"DELEGATE_NOT_ALLOWED"})"),
         "(delegate_not_allowed): DELEGATE_NOT_ALLOWED: No."},
        {ApiError::with_data("E_PERMISSION_DENIED", "No.", R"({"kind":"business","code":"DELEGATE_NOT_ALLOWED"})"),
         "(permission): DELEGATE_NOT_ALLOWED: No."},
        {ApiError::with_data("E_PERMISSION_DENIED", "Authentication required. Call ov.auth.login() first.",
                             R"({"code":"NO_SESSION","outcome":"notRun"})"),
         "(permission): Authentication required. Sign in from the app, then retry."},
        {ApiError::make("E_TIMEOUT", "Late."), "(timeout): Late."},
        {ApiError::with_data("E_NETWORK", "Cannot reach the cloud service.", R"({"code":"  "})"),
         "(unavailable): Cannot reach the cloud service."},
        {ApiError::make("E_NOT_SUPPORTED", "Cloud is not initialized."), "(unsupported): Cloud is not initialized."},
        {ApiError::make("E_INTERNAL", "Broken."), "(internal): Broken."},
        {ApiError::make("E_ABORT", "Cloud tenant changed; discard the previous operation."),
         "(failed): Cloud tenant changed; discard the previous operation."},
        {ApiError::with_data("E_ERROR", "Out of stock.", R"(["not","an","object"])"), "(failed): Out of stock."},
    };
    // Runs both steps, from service error to failure record and from record to text. For
    // NO_SESSION the advice to call ov.auth.login() is replaced by the sign-in hint, and the code
    // is left out.
    for (const auto& c : cases) EXPECT_EQ(function_error_text(function_failure_of(c.error)), c.text) << c.error.code;
}

}  // namespace
}  // namespace ostrel::native

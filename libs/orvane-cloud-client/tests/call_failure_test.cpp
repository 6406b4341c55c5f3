// A failed cloud call read back into its class and the service's details.
#include "ostrel/cloud/call_failure.h"

#include <gtest/gtest.h>

namespace ostrel::cloud {
namespace {

TEST(CloudCallFailures, TheClassAndTheDataAreReadAsTheCommandLineNeedsThem) {
    // The error code sets the class, with one exception: DELEGATE_NOT_ALLOWED of kind "platform"
    // overrides the permission class, after spaces around both texts are dropped. The same code of
    // kind "business", or data that is a bare string or an array, changes nothing. Error codes
    // compare exactly, so "e_timeout" falls to the general class.
    const struct {
        const char* code;
        std::optional<std::string> data;
        CloudErrorCode failure_class;
    } classes[] = {
        {"E_PERMISSION_DENIED", R"({"kind":" platform ","code":"  DELEGATE_NOT_ALLOWED "})", CloudErrorCode::DelegateNotAllowed},
        {"E_PERMISSION_DENIED", R"({"kind":"business","code":"DELEGATE_NOT_ALLOWED"})", CloudErrorCode::Permission},
        {"E_PERMISSION_DENIED", R"("DELEGATE_NOT_ALLOWED")", CloudErrorCode::Permission},
        {"E_ABORT", std::nullopt, CloudErrorCode::Failed},
        {"e_timeout", std::nullopt, CloudErrorCode::Failed},
        {"E_TIMEOUT", std::nullopt, CloudErrorCode::Timeout},
        {"E_NETWORK", R"([1,2])", CloudErrorCode::Unavailable},
    };
    for (const auto& c : classes) {
        const auto failure = read_cloud_call_failure(ApiError{"Error", c.code, "m", c.data});
        EXPECT_EQ(failure.failure_class, c.failure_class) << c.code << " " << c.data.value_or("");
        EXPECT_EQ(failure.message, "m");
    }

    // Spaces around the function and the outcome are dropped, while the details stay as JSON text
    // for the caller to read.
    const auto full = read_cloud_call_failure(ApiError::with_data(
        "E_ERROR", "Quota exceeded",
        R"({"function":" sync ","code":"   ","locale":"en","details":{"limit":3},"kind":"business","retryable":true,"outcome":" ran "})"));
    EXPECT_EQ(full.function, std::optional<std::string>("sync"));
    EXPECT_FALSE(full.code) << "a blank code is none";
    EXPECT_EQ(full.locale, std::optional<std::string>("en"));
    EXPECT_EQ(full.details, std::optional<std::string>(R"({"limit":3})"));
    EXPECT_EQ(full.kind, CloudCallFailure::Kind::Business);
    EXPECT_TRUE(full.retryable);
    EXPECT_EQ(full.outcome, CloudCallFailure::Outcome::Ran);

    // Unknown words in the data leave their field empty; they do not make the reading fail, and
    // the class still comes from the error code.
    const auto odd = read_cloud_call_failure(
        ApiError::with_data("E_INTERNAL", "x", R"({"retryable":false,"outcome":"Ran","kind":"other"})"));
    EXPECT_FALSE(odd.retryable);
    EXPECT_FALSE(odd.outcome) << "outcomes compare exactly";
    EXPECT_FALSE(odd.kind);
    EXPECT_EQ(odd.failure_class, CloudErrorCode::Internal);

    // A thrown script value: its text and the other class, whatever its data holds.
    const auto thrown = read_cloud_call_failure(
        ApiError::with_data("E_JS_THROWN", "", R"({"thrown":"x","is_error":false,"code":"C","details":1,"retryable":true})"));
    // Comparing with a failure that has just its message set shows that the code, details and
    // retry mark in the data were all ignored. The message is the stand-by text, as the error's
    // own is empty.
    CloudCallFailure only_text;
    only_text.message = "JavaScript threw a value";
    EXPECT_EQ(thrown, only_text);
    const auto with_text = read_cloud_call_failure(ApiError::make("E_JS_THROWN", "boom"));
    EXPECT_EQ(with_text.message, "boom");
    EXPECT_EQ(with_text.failure_class, CloudErrorCode::Failed);
}

}  // namespace
}  // namespace ostrel::cloud

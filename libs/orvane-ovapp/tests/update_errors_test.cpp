/*
 * Pins how errors cross between the app layer and the update layer in both directions, since
 * callers depend on the resulting kind, code and text.
 */
#include <gtest/gtest.h>

#include "orvane/ovapp/common/update_errors.h"

namespace orvane::ovapp {
namespace {

using UK = update::UpdateError::Kind;

TEST(UpdateErrors, OvAppErrorsMapOntoUpdateErrors) {
    struct Case {
        OvAppError in;
        UK kind;
        std::string message;
    };
    // Two kinds of app error share one target: a locked surface role has no counterpart of its own
    // and arrives as UnsupportedOperation.
    const std::vector<Case> cases = {
        {OvAppError::resource_not_found("gone"), UK::ResourceNotFound, "gone"},
        {OvAppError::invalid_parameter("bad"), UK::InvalidParameter, "bad"},
        {OvAppError::unsupported_operation("no"), UK::UnsupportedOperation, "no"},
        {OvAppError::surface_role_locked("locked"), UK::UnsupportedOperation, "locked"},
        {OvAppError::io_error("disk"), UK::Io, "disk"},
        {OvAppError::bridge("json"), UK::Runtime, "json"},
        {OvAppError::vesk_js_host("6002", "needs a newer runtime"), UK::Message, "needs a newer runtime"},
    };
    for (const auto& c : cases) {
        const auto out = update_error_from_ovapp_error(c.in);
        EXPECT_EQ(out.kind, c.kind) << c.message;
        EXPECT_EQ(out.message, c.message);
    }
    // The host code decides the result: 6002 in the table becomes a Message with the bare text,
    // while 5002 falls back to Runtime with its code put in front.
    const auto other = update_error_from_ovapp_error(OvAppError::vesk_js_host("5002", "offline"));
    EXPECT_EQ(other.kind, UK::Runtime);
    EXPECT_EQ(other.message, "5002: offline");
}

TEST(UpdateErrors, FetchErrorsBecomeOvAppErrors) {
    update::ProviderErrorDetail detail{"5002", "offline", 5002, "timeout"};
    const auto host = to_ovapp_error(update::FetchError{detail});
    EXPECT_EQ(host.kind, OvAppError::Kind::VeskJSHost);
    EXPECT_EQ(host.code, "5002");
    ASSERT_TRUE(host.data);
    // The comparison is with the dumped string, so key order counts, and bizCode must stay a
    // number although host.code holds the same digits as text.
    EXPECT_EQ(host.data->dump(), R"({"bizCode":5002,"providerCode":"timeout","detail":"offline"})");

    const auto invalid = to_ovapp_error(update::FetchError{update::UpdateError::invalid_parameter("bad sha256")});
    EXPECT_EQ(invalid.kind, OvAppError::Kind::InvalidParameter);
    // The expected text comes from update_error_text, so the converted message has to be the
    // rendered form of the update error.
    EXPECT_EQ(invalid.message, update::update_error_text(update::UpdateError::invalid_parameter("bad sha256")));
}

}  // namespace
}  // namespace orvane::ovapp

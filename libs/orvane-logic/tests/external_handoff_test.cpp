// ov.openExternal and ov.makePhoneCall from a running app whose network
// grant is "*.example.com", with a recording opener in place of xdg-open.
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/ovapp/core/registry_records.h"
#include "ostrel/pal/open_external.h"

namespace orvane::logic::device {
namespace {

// Runs ov.openExternal and ov.makePhoneCall in a started app and compares either the error thrown
// or the target that reached the launcher. The fixture stores a registry record with the domain
// grant, starts the app, installs the recording launcher and only then starts the script. `call`
// turns each outcome into one line of text, while `launched` tells whether anything was handed
// over.
class StoredGrantsOnly : public ovapp::OvAppRegistryProvider {
public:
    // Finishes at once with no record, so this provider adds nothing to the one that SetUp writes.
    asio::awaitable<FetchResult> fetch(std::string, bool) override { co_return std::nullopt; }
};

class ExternalHandoff : public testing::AppScriptTest {
protected:
    ExternalHandoff() : AppScriptTest("app.handoff") {}
    void SetUp() override {
        // AppScriptTest::SetUp would start the app straight away. Going to the lower fixture
        // leaves room to write the grant first, which is why the language and the app start are
        // handled again below.
        ovapp::test::RunningAppFixture::SetUp();
        registry_.set(std::make_shared<StoredGrantsOnly>());
        ovapp::RegistryRecord record;
        record.appid = app_id_;
        record.grants["release"] = ovapp::StoredGrant{
            ovapp::StoredPermissions{std::vector<std::string>{"*.example.com"}, std::nullopt},
            ovapp::unix_now_seconds()};
        ASSERT_TRUE(ovapp::write_registry_record(record));
        ovapp::set_display_language_session_override("en-US");
        app_ = start_app(app_id_);
        ASSERT_TRUE(app_);
        ostrel::pal::set_process_launcher([this](const std::vector<std::string>& argv) -> std::expected<void, ostrel::pal::OpenExternalError> {
            // Only the last argument is kept, which is the URL; the opener's own name is dropped.
            launched.push_back(argv.back());
            return {};
        });
        start_script();
    }
    void TearDown() override {
        // The launcher captures `this`, so it must be gone before the fixture is; a later launch
        // would otherwise write to a destroyed `launched`.
        ostrel::pal::set_process_launcher(nullptr);
        AppScriptTest::TearDown();
    }
    // "ok", or "<name> <code> <data.code or bizCode> <message>".
    std::string call(const std::string& expression) {
        // The value of the eval is that of the last statement run: 'ok' or the text built in the
        // catch block. An error without data shows '-' in the third place. "threw:" is left for
        // scripts that fail outside the try, such as an expression that doesn't parse.
        auto out = context_.eval("try { " + expression +
                                 "; 'ok' } catch (e) { e.name + ' ' + e.code + ' ' + "
                                 "(e.data ? (e.data.code ?? e.data.bizCode) : '-') + ' ' + e.message }");
        return out ? out->as_string().value_or("?") : "threw: " + out.error().message;
    }
    std::vector<std::string> launched;
};

TEST_F(ExternalHandoff, OpenExternalHandsOverOnlyAllowedUrls) {
    // Outer blanks are trimmed and the scheme keeps its letter case. mailto and tel pass although
    // no domain grant covers them. The doubled backslash lets the script itself make the tab,
    // which goes over as %09.
    const std::pair<std::string, std::string> handed[] = {
        {"'  HTTPS://www.example.com/a?b=1  '", "HTTPS://www.example.com/a?b=1"},
        {"'mailto:someone@anywhere'", "mailto:someone@anywhere"},
        {"'tel:+49301234'", "tel:+49301234"},
        // Written as people write numbers and addresses: the blanks go over in URI form.
        {"'tel:+49 30 1234'", "tel:+49%2030%201234"},
        {"'mailto:a@b.test?subject=two words\\tx'", "mailto:a@b.test?subject=two%20words%09x"},
    };
    for (const auto& [url, opened] : handed) {
        launched.clear();
        ASSERT_EQ(call("ov.openExternal(" + url + ")"), "ok") << url;
        ASSERT_EQ(launched.size(), 1u) << url;
        EXPECT_EQ(launched[0], opened);
    }
    launched.clear();
    // A scheme must begin with a letter, so '1abc:thing' is not an absolute URL. The http row
    // names a granted host and is still refused, for its scheme alone.
    const std::pair<std::string, std::string> refused[] = {
        {"''", "E_INVALID_ARG invalid_arg openExternal requires a url"},
        {"'   '", "E_INVALID_ARG invalid_arg openExternal requires a url"},
        {"'www.example.com/page'", "E_INVALID_ARG invalid_arg openExternal requires an absolute URL"},
        {"'1abc:thing'", "E_INVALID_ARG invalid_arg openExternal requires an absolute URL"},
        {"'http://www.example.com'",
         "E_PERMISSION_DENIED denied URL scheme 'http' is not allowed for external hand-off"},
        {"'wss://www.example.com'", "E_PERMISSION_DENIED denied URL scheme 'wss' is not allowed for external hand-off"},
        {"'file:///usr/bin/env'", "E_PERMISSION_DENIED denied URL scheme 'file' is not allowed for external hand-off"},
        {"'https://evil.test/'", "E_PERMISSION_DENIED denied domain 'evil.test' is not allowed by ovapp security policy"},
    };
    for (const auto& [url, text] : refused) {
        const auto out = call("ov.openExternal(" + url + ")");
        // The output starts with the error's name, which the table leaves out, so only the end is
        // compared.
        EXPECT_TRUE(out.ends_with(text)) << url << ": " << out;
    }
    // A host is quoted back bounded, with its length.
    const auto huge = call("ov.openExternal('https://' + 'h'.repeat(100000) + '/')");
    // The three escaped bytes are the UTF-8 form of the ellipsis that marks the cut.
    EXPECT_TRUE(huge.ends_with("\xe2\x80\xa6 (100000 bytes)' is not allowed by ovapp security policy"))
        << huge.substr(0, 120);
    EXPECT_LT(huge.size(), 400u);
    // `launched` was last cleared before the table, so this covers each refused URL and the huge
    // host together.
    EXPECT_TRUE(launched.empty());
}

TEST_F(ExternalHandoff, MakePhoneCallIsNotSupportedOnLinux) {
    // The arguments are checked before the platform: an empty object gets the missing-field error,
    // not E_NOT_SUPPORTED. The message spells the field `phone_number` although scripts pass
    // `phoneNumber`.
    EXPECT_EQ(call("ov.makePhoneCall({})"), "TypeError E_MISSING_PROPERTY - Required field 'phone_number' is missing");
    const auto out = call("ov.makePhoneCall({phoneNumber: '+4912345'})");
    EXPECT_TRUE(out.starts_with("Error E_NOT_SUPPORTED 6000 ")) << out;
    EXPECT_EQ(context_.eval("try { ov.makePhoneCall({phoneNumber: '1'}) } catch (e) { e.data.detail }")->as_string(),
              "makePhoneCall is not supported on Linux");
}

}  // namespace
}  // namespace orvane::logic::device

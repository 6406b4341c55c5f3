// What scripts see of a download: the steps of its progress stream and the
// business codes of its failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fs/download/download_records.h"
#include "script_context_fixture.h"

namespace orvane::logic::fs::download_step_tests {
namespace {

using transfer::TransferFailureClass;

// Checks the JavaScript shape of download progress steps and download failures by exact
// comparison. The stream tests build a DownloadStep in C++, convert it with download_step_to_js in
// the fixture's script context, store it as the global `step` and read it back by script, so that
// property order and absent fields count as much as values. The failure test needs no script
// context: it converts failures to error objects and inspects their code, message and data in C++.
class DownloadSteps : public testing::ScriptContextTest {
protected:
    // An empty `step` stands for the end of the stream. A conversion error comes back as text, so
    // the failed comparison shows its message.
    std::string step_text(const std::optional<DownloadStep>& step, std::optional<std::string> uri = std::nullopt) {
        auto value = download_step_to_js(context_, step, uri);
        if (!value) return "failed: " + value.error().message;
        EXPECT_TRUE(context_.set_global("step", *value));
        return text_of("JSON.stringify(step)");
    }
};

TEST_F(DownloadSteps, EachEventHasItsFieldsInOrder) {
    using Kind = DownloadStep::Kind;
    EXPECT_EQ(step_text(DownloadStep{Kind::Progress, 50, 200, {}}),
              R"({"done":false,"value":{"kind":"progress","downloadedBytes":50,"totalBytes":200,"progress":0.25}})");
    // No length: no total, no fraction; a length of 0: the total without a fraction.
    EXPECT_EQ(step_text(DownloadStep{Kind::Progress, 50, std::nullopt, {}}),
              R"({"done":false,"value":{"kind":"progress","downloadedBytes":50}})");
    EXPECT_EQ(step_text(DownloadStep{Kind::Progress, 50, 0, {}}),
              R"({"done":false,"value":{"kind":"progress","downloadedBytes":50,"totalBytes":0}})");
    // 300 of 200 bytes would give 1.5; the fraction is capped at 1 while both byte counts stay as
    // they were given.
    EXPECT_EQ(step_text(DownloadStep{Kind::Progress, 300, 200, {}}),
              R"({"done":false,"value":{"kind":"progress","downloadedBytes":300,"totalBytes":200,"progress":1}})");
    EXPECT_EQ(step_text(DownloadStep{Kind::Paused, 0, {}, {}}), R"({"done":false,"value":{"kind":"paused"}})");
    EXPECT_EQ(step_text(DownloadStep{Kind::Canceled, 0, {}, {}}), R"({"done":false,"value":{"kind":"canceled"}})");
    EXPECT_EQ(step_text(std::nullopt), R"({"done":true})");

    DownloadResult result{"/data/u/docs/r.pdf", "application/pdf; charset=binary", 7, DownloadStorage::Userdata};
    // The step's own byte count is 0 here, so the 7 in both counts can only come from the result's
    // size. The URI passed in takes the place of the local path.
    EXPECT_EQ(step_text(DownloadStep{Kind::Completed, 0, {}, result}, "ov://userdata/docs/r.pdf"),
              R"({"done":false,"value":{"kind":"completed","downloadedBytes":7,"totalBytes":7,"progress":1,)"
              R"("result":{"uri":"ov://userdata/docs/r.pdf","storage":"userdata","mimeType":"application/pdf; charset=binary","sizeBytes":7}}})");
    result.mime_type.reset();
    result.storage = DownloadStorage::Downloads;
    // Without a URI the result's plain path fills `uri`, and an unset MIME type drops its key
    // instead of writing null.
    EXPECT_EQ(step_text(DownloadStep{Kind::Completed, 0, {}, result}),
              R"({"done":false,"value":{"kind":"completed","downloadedBytes":7,"totalBytes":7,"progress":1,)"
              R"("result":{"uri":"/data/u/docs/r.pdf","storage":"downloads","sizeBytes":7}}})");
}

TEST_F(DownloadSteps, ByteCountsFromTwoToTheFiftyThirdAreBigInts) {
    // 2^53 + 1 is the first integer a double can't hold: as a Number it would read
    // 9007199254740992. The last digit 3 shows that no rounding took place.
    const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
    // step_text is no use here, because JSON.stringify throws a TypeError on a BigInt; the field
    // is read directly instead.
    auto value = download_step_to_js(context_, DownloadStep{DownloadStep::Kind::Progress, big, big, {}}, std::nullopt);
    ASSERT_TRUE(value);
    ASSERT_TRUE(context_.set_global("step", *value));
    EXPECT_EQ(text_of("typeof step.value.downloadedBytes + ' ' + step.value.downloadedBytes"), "bigint 9007199254740993");
}

TEST(DownloadFailures, TransferClassesMapToTheirBusinessCodes) {
    struct Case {
        TransferFailureClass failure;
        const char* detail;
    };
    // Classes with a code of their own pass the message on bare; the rest share 1005 and put
    // "download failed: " before it.
    const Case cases[] = {
        {TransferFailureClass::Timeout, "5002 m"},
        {TransferFailureClass::Network, "5001 m"},
        {TransferFailureClass::HttpStatus, "5003 m"},
        {TransferFailureClass::Connection, "5004 m"},
        {TransferFailureClass::PermissionDenied, "3000 m"},
        {TransferFailureClass::InvalidRequest, "1005 download failed: m"},
        {TransferFailureClass::Conflict, "1005 download failed: m"},
        {TransferFailureClass::Canceled, "1005 download failed: m"},
        {TransferFailureClass::Other, "1005 download failed: m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.failure));
        const auto error = download_task_error_to_js(download_failure_from_transfer(c.failure, "m"));
        ASSERT_TRUE(error.data && error.data->is_object());
        // An absent key yields 0 or an empty string, so it shows up as a mismatch in the
        // comparison.
        EXPECT_EQ(std::to_string(error.data->value("bizCode", 0)) + " " + error.data->value("detail", std::string()),
                  c.detail);
    }
    // The local file's failure shows the file system's text, not "Internal error".
    const auto disk = download_task_error_to_js(
        download_failure_from_transfer(TransferFailureClass::Other, "write chunk failed: No space left on device", true));
    EXPECT_EQ(disk.code, "E_IO");
    EXPECT_EQ(disk.message, "download failed: write chunk failed: No space left on device");
    ASSERT_TRUE(disk.data);
    EXPECT_EQ(disk.data->value("bizCode", 0), 1005);
    EXPECT_EQ(disk.data->value("detail", std::string()), disk.message);
    const auto quota = download_task_error_to_js(
        DownloadQuotaFailure{transfer::StorageQuotaErrorKind::DestinationAlreadyExists});
    ASSERT_TRUE(quota.data);
    // A quota failure counts as a bad argument, with 1002 instead of 1005, and its detail is the
    // name of the error kind rather than a sentence.
    EXPECT_EQ(quota.data->value("bizCode", 0), 1002);
    EXPECT_EQ(quota.data->value("detail", std::string()), "DESTINATION_ALREADY_EXISTS");
    EXPECT_EQ(quota.code, "E_INVALID_ARG");
}

}  // namespace
}  // namespace orvane::logic::fs::download_step_tests

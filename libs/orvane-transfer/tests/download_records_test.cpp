// Download records in their stored JSON form.
#include "orvane/transfer/download_records.h"

#include <gtest/gtest.h>

#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {
namespace {

using namespace std::chrono_literals;

// Decodes download records and requests from JSON text and writes them back, pinning which keys
// may be absent, what the defaults are, and the exact order in which keys are written. The record
// cases start from kMinimal or a copy of it edited as text, so each bad input differs from a good
// one in a single place. Decoding returns either a value or a TransferError, which is why success
// is asserted before any field is read. The tests share only this constant, so they can run in any
// order.
constexpr std::string_view kMinimal =
    R"({"taskId":"t1","tabId":"","url":"https://e.test/a.pdf","fileName":"a.pdf","targetPath":"/d/a.pdf",)"
    R"("status":"paused","downloadedBytes":5,"resumedBytes":0,"createdAt":1,"updatedAt":2})";

TEST(DownloadRecordTest, DefaultsReadAndAreWrittenBackInFull) {
    auto record = decode_download_record(kMinimal);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->owner, DownloadOwner{});
    EXPECT_FALSE(record->retry);
    // The whole text is compared, so key order counts too. Owner and retry are written although
    // the input lacks them, while unset optional fields are left out instead of becoming null.
    EXPECT_EQ(encode_download_record(*record),
              R"({"taskId":"t1","owner":{"kind":"browser","appid":""},"tabId":"","url":"https://e.test/a.pdf",)"
              R"("fileName":"a.pdf","targetPath":"/d/a.pdf","status":"paused","downloadedBytes":5,)"
              R"("resumedBytes":0,"retry":false,"createdAt":1,"updatedAt":2})");

    // These are the four optional fields missing above. Each search below includes a neighbouring
    // key, so it checks the position of the field as well as its presence.
    record->mime_type = "application/pdf";
    record->total_bytes = 10;
    record->error = "boom";
    record->completed_at = 3;
    const auto full = encode_download_record(*record);
    EXPECT_NE(full.find(R"("targetPath":"/d/a.pdf","mimeType":"application/pdf","status")"), std::string::npos);
    EXPECT_NE(full.find(R"("downloadedBytes":5,"totalBytes":10,"resumedBytes")"), std::string::npos);
    EXPECT_NE(full.find(R"("retry":false,"error":"boom","createdAt")"), std::string::npos);
    EXPECT_TRUE(full.ends_with(R"("updatedAt":2,"completedAt":3})"));
    auto again = decode_download_record(full);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *record);
}

TEST(DownloadRecordTest, MalformedRecordsFailNamingTheProblem) {
    struct Case {
        std::string text;
        std::string mentions;
    };
    std::string capitalised(kMinimal);
    // Status names must match exactly. The error has to list the accepted names, so the test looks
    // for one that is not in the input.
    capitalised.replace(capitalised.find("paused"), 6, "Completed");
    std::string twice(kMinimal);
    // Offset 1 is just past the opening brace, so the object now has two taskId keys. That is an
    // error; neither key wins.
    twice.insert(1, R"("taskId":"t0",)");
    std::string owner(kMinimal);
    owner.insert(1, R"("owner":{"kind":"robot"},)");
    // In the last row the first "5" in kMinimal is the downloadedBytes value, so the row turns
    // that number into a string.
    const Case cases[] = {
        {capitalised, "downloading"},
        {twice, "taskId"},
        {owner, "ov_app"},
        {R"({"taskId":"t1"})", "tabId"},
        {std::string(kMinimal).replace(std::string(kMinimal).find("5"), 1, "\"5\""), "u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = decode_download_record(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, TransferError::Kind::Json);
        EXPECT_NE(read.error().message.find(c.mentions), std::string::npos) << read.error().message;
    }
}

TEST(DownloadRecordTest, UnknownOwnerKindReadsAsBrowserAndPositionalFormReads) {
    std::string text(kMinimal);
    // The kind "unknown" is accepted, unlike "robot" above, but it is not preserved: encoding the
    // record writes "browser".
    text.insert(1, R"("owner":{"kind":"unknown","appid":"x"},)");
    auto record = decode_download_record(text);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->owner.kind, DownloadOwnerKind::Browser);
    EXPECT_NE(encode_download_record(*record).find(R"("kind":"browser")"), std::string::npos);

    // A record may also be an array, with values in the order the encoder writes the keys. Unset
    // optional fields need an explicit null here, or later values would shift.
    auto positional = decode_download_record(
        R"(["t2",{"kind":"ov_app","appid":"a","pagePath":"/p"},"tab","u","f","/t",null,"failed",1,null,0,true,"e",5,6,null])");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->owner.kind, DownloadOwnerKind::OvApp);
    EXPECT_EQ(positional->owner.page_path, "/p");
    EXPECT_EQ(positional->status, DownloadStatus::Failed);
}

TEST(DownloadRequestTest, BehaviorDefaultsAndNullConnectTimeout) {
    auto request = decode_download_request(R"({"headers":[["x-a","1"]],"cookie":"sid=1"})");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->behavior, DownloadBehavior{});
    EXPECT_EQ(request->cookie, "sid=1");
    EXPECT_NE(encode_download_request(*request).find(
                  R"("behavior":{"request_timeout":{"secs":90,"nanos":0},"connect_timeout":null,"max_retries":3,)"
                  R"("retry_delay":{"secs":0,"nanos":750000000}},"resume":{"etag":null,"last_modified":null,)"
                  R"("downloaded":0,"total":null}})"),
              std::string::npos);

    // Durations may be a pair of seconds and nanoseconds, and excess nanoseconds carry over: 1 s
    // plus 1,500,000,000 ns is 2.5 s.
    auto carried = decode_download_request(
        R"({"behavior":{"request_timeout":[1,1500000000],"max_retries":1,"retry_delay":{"secs":0,"nanos":0}}})");
    ASSERT_TRUE(carried) << carried.error().message;
    EXPECT_EQ(carried->behavior.request_timeout, 2500ms);
    EXPECT_FALSE(carried->behavior.connect_timeout);

    // Behavior may be absent as a whole, but once given it needs max_retries. Only connect_timeout
    // was left out of the accepted input above.
    EXPECT_FALSE(decode_download_request(R"({"behavior":{"request_timeout":[1,0],"retry_delay":[0,0]}})"));
    EXPECT_FALSE(decode_download_request(R"({"headers":[["only-name"]]})"));
}

}  // namespace
}  // namespace orvane::transfer

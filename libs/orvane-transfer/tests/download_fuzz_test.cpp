// Download names come from servers (the URL, Content-Disposition) and pages;
// download records from the store on disk: their readers on arbitrary input.
#include <gtest/gtest.h>

#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_records.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::transfer {
namespace {

// The input's lines: the URL, then Content-Disposition and the suggested name,
// each present unless its line is missing or starts with "-".
DownloadNameSource name_source(std::string_view text) {
    std::string_view lines[3];
    bool present[3] = {};
    // The bound admits a position equal to the size, so a trailing line break yields an empty but
    // present line: for "a\n" the second line is empty and present, while the third, at position 3
    // of 2, is missing.
    for (std::size_t i = 0, at = 0; i < 3 && at <= text.size(); ++i) {
        // Without a further line break the search gives npos, which is clamped to the end of the
        // text.
        const auto end = std::min(text.find('\n', at), text.size());
        lines[i] = text.substr(at, end - at);
        present[i] = !lines[i].starts_with('-');
        at = end + 1;
    }
    // The URL line is used as it stands, so a leading dash there is part of the URL and does not
    // mark it absent.
    DownloadNameSource source{std::string(lines[0]), std::nullopt, std::nullopt};
    if (present[1]) source.content_disposition = std::string(lines[1]);
    if (present[2]) source.suggested_filename = std::string(lines[2]);
    return source;
}

TEST(FuzzDownloads, FileNamesAreOneSafeComponent) {
    // The seeds cover a plain URL, both spellings of the disposition's file name, encoded and
    // literal path climbing, reserved characters, control and non-UTF-8 bytes, and input with no
    // text at all.
    const std::vector<std::string> seeds = {
        "https://e.test/a/report.pdf?x=1#f\n-\n-",
        "https://e.test/\nattachment; filename*=UTF-8''%E2%82%AC%20rates.txt; filename=\"fallback.txt\"\n-",
        "https://e.test/%2e%2e%2Fetc%2Fpasswd\ninline; filename=\"..\"\n-",
        "https://e.test/x\n-\n  ../../a\\b:c*d?e\"f<g>h|i.  ",
        "\n\nCON.", "https://e.test/\x01\x7f\n-\n\xff\xfe", "",
    };
    ostrel::testing::FuzzOptions options;
    // These fragments are the ones the name rules turn on, so mutated inputs reach the percent
    // decoding, quoting, separator and trailing dot handling more often than random bytes would.
    options.dictionary = {"\n", "filename=", "filename*=", "UTF-8''", "%2F", "%00", "%", "\"", ";", "/", "\\",
                          "..", ".", " ", "-", "\xc2\xa0"};
    ostrel::testing::fuzz(seeds, [](std::string_view text) {
        const auto name = download_file_name(name_source(text));
        // Holds for empty input as well, so a name must be made up when the sources give none.
        ASSERT_FALSE(name.empty());
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_FALSE(name.ends_with('.')) << name;
        for (const char c : name) {
            // Plain char may be signed, and a byte such as 0xE2 would then be negative and fail
            // the comparison below; as unsigned it is 226 and passes.
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u >= 0x20 && u != 0x7f) << "control byte in " << name;
            EXPECT_EQ(std::string_view("\"*/:<>?\\|").find(c), std::string_view::npos) << name;
        }
        const auto [stem, extension] = split_file_extension(name);
        // Splitting loses nothing: joining stem, dot and extension gives the name back, as with
        // "report" and "pdf". A missing extension means the stem is the whole name.
        EXPECT_EQ(extension ? stem + "." + *extension : stem, name);
    }, options);
}

// A record the store reads is written back as one that reads the same.
TEST(FuzzDownloads, RecordsRequestsAndBehaviorsReadBackAsWritten) {
    // Each seed goes through the three decoders below, whichever one it was written for. They
    // include a record as an object and as an array, and byte counts and seconds at the largest
    // 64-bit value.
    const std::vector<std::string> seeds = {
        R"({"taskId":"t1","owner":{"kind":"ov_app","appid":"a","pagePath":"/p"},"tabId":"tab","url":"https://e.test/a.pdf","fileName":"a.pdf","targetPath":"/d/a.pdf","mimeType":"application/pdf","status":"downloading","downloadedBytes":5,"totalBytes":10,"resumedBytes":1,"retry":true,"error":"e","createdAt":1,"updatedAt":2,"completedAt":3})",
        R"(["t2",{"kind":"ov_app","appid":"a","pagePath":"/p"},"tab","u","f","/t",null,"failed",1,null,0,true,"e",5,6,null])",
        R"({"taskId":"t1","tabId":"","url":"u","fileName":"f","targetPath":"/t","status":"paused","downloadedBytes":18446744073709551615,"resumedBytes":0,"createdAt":-1,"updatedAt":2})",
        R"({"request_timeout":{"secs":90,"nanos":0},"connect_timeout":null,"max_retries":3,"retry_delay":{"secs":0,"nanos":750000000}})",
        R"({"owner":{"kind":"browser","appid":""},"headers":[["a","b"]],"user_agent":"ua","cookie":"c=1","behavior":{"request_timeout":{"secs":18446744073709551615,"nanos":999999999},"connect_timeout":{"secs":1,"nanos":2},"max_retries":0,"retry_delay":{"secs":0,"nanos":0}},"resume":{"etag":"\"x\"","last_modified":null,"downloaded":3,"total":null}})",
        "[]", "null", "",
    };
    ostrel::testing::FuzzOptions options;
    // Includes a number one past the unsigned 64-bit range, an exponent form, an escaped null
    // character and a lone surrogate, where number and string readers tend to differ.
    options.dictionary = {"{", "}", "[", "]", ",", ":", "null", "true", "\"status\"", "\"completed\"",
                          "\"owner\"", "\"kind\"", "\"headers\"", "\"behavior\"", "\"resume\"", "\"secs\"", "\"nanos\"", "-1",
                          "18446744073709551616", "1e3", "\"\\u0000\"", "\"\\ud800\""};
    ostrel::testing::fuzz(seeds, [](std::string_view text) {
        // Input a decoder rejects is simply passed over; the demand on it is that it returns an
        // error instead of crashing.
        if (auto record = decode_download_record(text)) {
            auto again = decode_download_record(encode_download_record(*record));
            ASSERT_TRUE(again.has_value()) << again.error().message;
            // Compares the decoded values and not the texts, because a record read from one layout
            // may be written in another.
            EXPECT_EQ(*again, *record);
        }
        if (auto request = decode_download_request(text)) {
            auto again = decode_download_request(encode_download_request(*request));
            ASSERT_TRUE(again.has_value()) << again.error().message;
            EXPECT_EQ(*again, *request);
        }
        if (auto behavior = decode_download_behavior(text)) {
            auto again = decode_download_behavior(encode_download_behavior(*behavior));
            ASSERT_TRUE(again.has_value()) << again.error().message;
            EXPECT_EQ(*again, *behavior);
        }
    }, options);
}

}  // namespace
}  // namespace orvane::transfer

// The failure classes and retry decisions of downloads and uploads, the retried
// statuses, the back-off and the upload header text rules.
#include "orvane/transfer/transfer_error.h"

#include <gtest/gtest.h>

#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/upload_text.h"

namespace orvane::transfer {
namespace {

using namespace std::chrono_literals;
using C = TransferFailureClass;

// The message text is the only input, so rewording an error elsewhere can change both its class
// and whether it is tried again.
TEST(TransferErrorTest, DownloadFailuresClassifyAndRetryByTheirWords) {
    struct Case {
        std::string_view message;
        C failure_class;
        bool retryable;
    };
    // Case and outer blanks don't matter, but the exact words do: "Request timeout" is a timeout,
    // "operation timed out" is not. The word "canceled" alone does not make a cancellation either,
    // as the TLS row shows.
    const Case cases[] = {
        {"Connection refused", C::Connection, false},
        {"connect error: Failed to connect to 127.0.0.1 port 9: Connection refused", C::Connection, false},
        {"connection reset by peer", C::Connection, true},
        {"connection reset: Recv failure", C::Connection, true},
        {"operation timed out", C::Other, false},
        {"Request timeout", C::Timeout, true},
        {"TIMEOUT", C::Timeout, true},
        {"timeout: Operation too slow", C::Timeout, true},
        {"DNS error: no such host", C::Network, true},
        {"dns error: Could not resolve host: nowhere.invalid", C::Network, true},
        {"tls error: handshake failed", C::Connection, true},
        {"Download paused", C::Canceled, false},
        {"download paused by user", C::Canceled, false},
        {"  Download canceled  ", C::Canceled, false},
        {"user canceled the TLS handshake", C::Connection, false},
        {"http status 500", C::Other, false},
        {"access denied", C::PermissionDenied, false},
        {"write chunk failed: No space left on device", C::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(classify_download_error(c.message), c.failure_class);
        // Checked apart from the class because the class doesn't settle it: a refused and a reset
        // connection are both Connection, yet only the reset is retried.
        EXPECT_EQ(classify_transfer_error(c.message), c.retryable);
    }
}

TEST(TransferErrorTest, OnlyTransientStatusesRetry) {
    for (std::uint16_t status = 100; status < 600; ++status) {
        // 501 and 505 fall just outside the range, so a rule that retried all of the 5xx statuses
        // would fail here.
        const bool expected = status == 408 || status == 425 || status == 429 || status == 500 ||
                              (status >= 502 && status <= 504);
        EXPECT_EQ(is_retryable_http_status(status), expected) << status;
    }
}

TEST(TransferErrorTest, UploadFailuresClassify) {
    struct Case {
        std::string_view message;
        C failure_class;
    };
    // Uploads have rules of their own: "http status 500" is HttpStatus here but Other for a
    // download. "aborted" counts as canceled by itself, not inside a longer sentence.
    const Case cases[] = {
        {"Upload canceled", C::Canceled},  {"aborted", C::Canceled},          {"upload aborted by server", C::Other},
        {"http status 500", C::HttpStatus}, {"request timeout", C::Timeout},   {"no route to host", C::Network},
        {"broken pipe", C::Connection},     {"not allowed here", C::PermissionDenied},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_upload_error(c.message), c.failure_class) << c.message;
    // With the flag set the class is PermissionDenied whatever the text says; without it the text
    // is classified.
    EXPECT_EQ(upload_failure("scheme refused", true).failure_class, C::PermissionDenied);
    EXPECT_EQ(upload_failure("request timeout", false).failure_class, C::Timeout);
}

TEST(TransferErrorTest, BackoffDoublesThreeTimesAndStopsAtFiveSeconds) {
    // 750 ms doubles to 1500 and 3000; the next doubling would give 6000 and is cut to 5000, where
    // it stays.
    const std::chrono::nanoseconds expected[] = {750ms, 1500ms, 3s, 5s, 5s};
    for (std::uint32_t n = 0; n < 5; ++n) EXPECT_EQ(retry_backoff_delay(750ms, n), expected[n]) << n;
    // Zero stays zero however often it is doubled, which keeps retries without a delay possible.
    EXPECT_EQ(retry_backoff_delay(0ns, 2), 0ns);
    // Doubling the largest duration would overflow, so the cap has to hold without that product
    // being computed.
    EXPECT_EQ(retry_backoff_delay(std::chrono::nanoseconds::max(), 9), 5s);
    EXPECT_EQ(to_string(TransferError{TransferError::Kind::ResourceNotFound, "download not found: t"}),
              "resource not found: download not found: t");
}

TEST(UploadTextTest, ControlCharactersAreFoundByCharacter) {
    struct Case {
        std::string_view text;
        bool control;
    };
    // The C2 byte opens both a control character (C2 85, U+0085) and a plain no-break space (C2
    // A0), so single bytes can't decide; the text must be read as UTF-8. The row with a NUL gives
    // its length, as the literal would otherwise end there.
    const Case cases[] = {
        {"", false},           {"name", false},          {"a\tb", true},          {"a\nb", true},
        {"a\rb", true},        {{"a\0b", 3}, true},      {"a\x7f", true},         {"a\xc2\x85", true},
        {"a\xc2\xa0", false},  {"a\xe2\x80\x8b", false}, {"a\xe2\x80\xa8", false}, {"r\xc3\xa9sum\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_control_characters(c.text), c.control) << c.text;
    // The overload for optional text treats a missing value like an empty one.
    EXPECT_FALSE(contains_control_characters(std::optional<std::string>{}));
    EXPECT_FALSE(contains_control_characters(std::optional<std::string>{""}));
}

TEST(UploadTextTest, BackslashesAreDoubledBeforeQuotesAreEscaped) {
    EXPECT_EQ(escape_quoted_header_value(""), "");
    // Were quotes escaped first, the backslash added for the quote would be doubled in turn, and
    // the quote would end the header value early.
    EXPECT_EQ(escape_quoted_header_value("a\"b\\c"), "a\\\"b\\\\c");
    // Two characters become four: the backslash is doubled, then the quote gets one of its own.
    EXPECT_EQ(escape_quoted_header_value("\\\""), "\\\\\\\"");
    EXPECT_EQ(escape_quoted_header_value("r\xc3\xa9sum\xc3\xa9.pdf"), "r\xc3\xa9sum\xc3\xa9.pdf");
}

}  // namespace
}  // namespace orvane::transfer

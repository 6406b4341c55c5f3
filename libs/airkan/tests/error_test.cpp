// How TvErrors show and what they are made from.
#include "ostrel/tv/error.h"

#include <gtest/gtest.h>

#include "ostrel/tv/http.h"

namespace ostrel::tv {
namespace {

TEST(ErrorTest, DisplayNamesEveryKind) {
    EXPECT_EQ(TvError(TvErrorKind::Io, "disk").to_string(), "disk (i/o)");
    EXPECT_EQ(TvError(TvErrorKind::Store, "bad").to_string(), "bad (credential store)");
    EXPECT_EQ(TvError(TvErrorKind::NotPaired, "not paired with this TV: call Tv::pair first").to_string(),
              "not paired with this TV: call Tv::pair first (not paired)");
    EXPECT_EQ(kind_name(TvErrorKind::Cancelled), "Cancelled");
    EXPECT_EQ(kind_text(TvErrorKind::InvalidArg), "invalid argument");
    EXPECT_EQ(kind_name(TvErrorKind::Unreachable), "Unreachable");
}

TEST(ErrorTest, Constructors) {
    const auto apk = tv_error_from_apk_file("/no/such.apk", std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(apk.kind, TvErrorKind::InvalidApk);
    EXPECT_EQ(apk.message, "/no/such.apk: No such file or directory");
    EXPECT_EQ(apk.source, nullptr);

    const auto io = tv_error_from_io(std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(io.kind, TvErrorKind::Io);
    ASSERT_NE(io.source, nullptr);
    EXPECT_EQ(io.source->io, std::make_error_code(std::errc::broken_pipe));

    struct Case {
        HttpError::Kind from;
        TvErrorKind to;
    };
    for (auto [from, to] : {Case{HttpError::Kind::Timeout, TvErrorKind::Timeout},
                            Case{HttpError::Kind::Connect, TvErrorKind::Unreachable},
                            Case{HttpError::Kind::Body, TvErrorKind::Protocol},
                            Case{HttpError::Kind::Other, TvErrorKind::Unreachable}}) {
        const auto e = tv_error_from_http("upload", HttpError{from, "why"});
        EXPECT_EQ(e.kind, to);
        EXPECT_EQ(e.message, "upload: why");
        ASSERT_NE(e.source, nullptr);
        EXPECT_EQ(e.is_timeout(), from == HttpError::Kind::Timeout);
    }
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace ostrel::tv

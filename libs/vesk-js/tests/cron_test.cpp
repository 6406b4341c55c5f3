/*
 * Checks how cron expressions are parsed, which instant they pick next, and how jobs started from
 * script behave on the event loop. The schedule tests feed text through parse_cron, hand the
 * result to next_cron_run and compare its answer as local clock text. They depend on the
 * process-wide time zone, so a TimeZone object has to be alive from before the search until that
 * text is made. The module tests run script against a fake wall clock that the fixture puts in the
 * context's store; moving it makes runs due soon without waiting whole minutes.
 */
#include <cstdlib>
#include <ostrel/testing/eventually.h>
#include <ctime>
#include <optional>
#include <string>

#include "cron_schedule.h"
#include "support.h"

namespace vesk::testing {
namespace {

using detail::CronError;
using std::chrono::sys_seconds;

// Sets TZ for the scope and puts the old value back.
class TimeZone {
public:
    // The old value is copied into a string because setenv may overwrite or free the storage that
    // getenv's pointer refers to. tzset then makes the C library's local time functions use the
    // new zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restoring needs two branches, since an unset TZ is not the same as one set to empty text.
    // The last tzset makes the restored state take effect.
    ~TimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the old zone a second time, possibly while another TimeZone is in
    // force.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> old_;
};

// "2026-03-08T01:59:00-05:00" as an instant.
sys_seconds instant(const std::string& text) {
    // The fields are read as printed and then shifted to what struct tm counts: years from 1900
    // and months from 0, so 2026-03 becomes 126 and 2. Texts must have the full form, offset
    // included.
    std::tm tm{};
    int offset_hours = 0, offset_minutes = 0;
    char sign = '+';
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                &tm.tm_min, &tm.tm_sec, &sign, &offset_hours, &offset_minutes);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Local time runs ahead of UTC by the offset, so the offset is subtracted. For 01:59 at -05:00
    // it is -18000 seconds, which gives 06:59 UTC. The sign covers hours and minutes together.
    // timegm takes the fields as UTC, so TZ plays no part here.
    const long offset = (offset_hours * 3600L + offset_minutes * 60L) * (sign == '-' ? -1 : 1);
    return sys_seconds(std::chrono::seconds(::timegm(&tm) - offset));
}

// An instant as the local clock shows it, with its offset.
std::string local_text(sys_seconds at) {
    std::time_t t = at.time_since_epoch().count();
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char out[64];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
    // Seconds east of UTC at this very instant, daylight time included. Without it the two 01:30s
    // of a day that falls back would print the same.
    const long offset = tm.tm_gmtoff;
    // The sign is split off so that it is printed once: -18000 gives "-05:00" and 37800 gives
    // "+10:30", where dividing a negative value would put a minus on both parts.
    const long magnitude = offset < 0 ? -offset : offset;
    return std::string(out) + (offset < 0 ? "-" : "+") + fmt::format("{:02}:{:02}", magnitude / 3600, magnitude % 3600 / 60);
}

TEST(CronScheduleTest, NextRunTable) {
    struct Case {
        const char* zone;
        const char* expression;
        // Exclusive: a run due exactly at this instant does not count, so "* * * * *" after
        // 10:00:00 gives 10:01:00.
        const char* after;
        const char* expected;  // empty: never
    };
    const Case cases[] = {
        // Plain fields, names, lists, steps and shortcuts (2026-12-17 is a Thursday).
        {"UTC", "* * * * *", "2026-12-17T10:00:30+00:00", "2026-12-17T10:01:00+00:00"},
        {"UTC", "* * * * *", "2026-12-17T10:00:00+00:00", "2026-12-17T10:01:00+00:00"},
        {"UTC", "5/20 * * * *", "2026-12-17T10:30:00+00:00", "2026-12-17T10:45:00+00:00"},
        {"UTC", "0-10/5 3 * * *", "2026-12-17T03:05:00+00:00", "2026-12-17T03:10:00+00:00"},
        {"UTC", "0 9 * * mon-fri", "2026-12-18T09:00:00+00:00", "2026-12-21T09:00:00+00:00"},
        {"UTC", "0 0 * * 7", "2026-12-17T00:00:00+00:00", "2026-12-20T00:00:00+00:00"},
        {"UTC", "0 0 * * SUN", "2026-12-17T00:00:00+00:00", "2026-12-20T00:00:00+00:00"},
        // Both day fields restricted: either matches (Wednesday 23rd before the 1st).
        {"UTC", "0 0 1,15 * 3", "2026-12-17T00:00:00+00:00", "2026-12-23T00:00:00+00:00"},
        // A starred day field: both must match (first Sunday of January at noon).
        {"UTC", "0 12 * jan,JUL sun", "2026-12-17T00:00:00+00:00", "2027-01-03T12:00:00+00:00"},
        {"UTC", "0 0 */10 * mon", "2026-12-21T00:00:00+00:00", "2027-01-11T00:00:00+00:00"},
        {"UTC", "0 0 29 2 *", "2026-03-01T00:00:00+00:00", "2028-02-29T00:00:00+00:00"},
        {"UTC", "0 0 31 * *", "2027-02-01T00:00:00+00:00", "2027-03-31T00:00:00+00:00"},
        {"UTC", "@yearly", "2026-12-17T00:00:00+00:00", "2027-01-01T00:00:00+00:00"},
        {"UTC", "@annually", "2027-01-01T00:00:00+00:00", "2028-01-01T00:00:00+00:00"},
        {"UTC", "@monthly", "2026-12-17T00:00:00+00:00", "2027-01-01T00:00:00+00:00"},
        {"UTC", "@weekly", "2026-12-17T00:00:00+00:00", "2026-12-20T00:00:00+00:00"},
        {"UTC", "@daily", "2026-12-17T23:59:59+00:00", "2026-12-18T00:00:00+00:00"},
        {"UTC", "@midnight", "2026-12-18T00:00:00+00:00", "2026-12-19T00:00:00+00:00"},
        {"UTC", "@hourly", "2026-12-17T10:59:00+00:00", "2026-12-17T11:00:00+00:00"},
        {"UTC", "0 0 * * *", "2026-12-31T12:00:00+00:00", "2027-01-01T00:00:00+00:00"},

        // New York springs forward 2026-03-08 02:00 -> 03:00: a fixed 02:30 runs
        // once at the jump, and the next day as usual.
        {"America/New_York", "30 2 * * *", "2026-03-07T02:30:00-05:00", "2026-03-08T03:00:00-04:00"},
        {"America/New_York", "30 2 * * *", "2026-03-08T03:00:00-04:00", "2026-03-09T02:30:00-04:00"},
        {"America/New_York", "0,30 2 * * *", "2026-03-08T01:00:00-05:00", "2026-03-08T03:00:00-04:00"},
        {"America/New_York", "0,30 2 * * *", "2026-03-08T03:00:00-04:00", "2026-03-09T02:00:00-04:00"},
        // Jobs by the clock's hour skip the missing hour.
        {"America/New_York", "30 * * * *", "2026-03-08T01:30:00-05:00", "2026-03-08T03:30:00-04:00"},
        {"America/New_York", "*/15 * * * *", "2026-03-08T01:50:00-05:00", "2026-03-08T03:00:00-04:00"},
        {"America/New_York", "*/10 2 * * *", "2026-03-08T01:00:00-05:00", "2026-03-09T02:00:00-04:00"},
        // It falls back 2026-11-01 02:00 -> 01:00: a fixed 01:30 runs once, in
        // the first pass; an hourly job runs in both.
        {"America/New_York", "30 1 * * *", "2026-11-01T00:00:00-04:00", "2026-11-01T01:30:00-04:00"},
        {"America/New_York", "30 1 * * *", "2026-11-01T01:30:00-04:00", "2026-11-02T01:30:00-05:00"},
        {"America/New_York", "30 1 * * *", "2026-11-01T01:10:00-05:00", "2026-11-02T01:30:00-05:00"},
        {"America/New_York", "30 * * * *", "2026-11-01T01:30:00-04:00", "2026-11-01T01:30:00-05:00"},
        {"America/New_York", "30 * * * *", "2026-11-01T01:45:00-04:00", "2026-11-01T01:30:00-05:00"},
        {"America/New_York", "30 * * * *", "2026-11-01T01:30:00-05:00", "2026-11-01T02:30:00-05:00"},

        // Berlin: forward 2026-03-29 02:00 -> 03:00, back 2026-10-25 03:00 -> 02:00.
        {"Europe/Berlin", "30 2 * * *", "2026-03-29T00:00:00+01:00", "2026-03-29T03:00:00+02:00"},
        {"Europe/Berlin", "30 2 * * *", "2026-03-29T03:00:00+02:00", "2026-03-30T02:30:00+02:00"},
        {"Europe/Berlin", "30 2 * * *", "2026-10-25T00:00:00+02:00", "2026-10-25T02:30:00+02:00"},
        {"Europe/Berlin", "30 2 * * *", "2026-10-25T02:30:00+02:00", "2026-10-26T02:30:00+01:00"},
        {"Europe/Berlin", "@hourly", "2026-10-25T02:00:00+02:00", "2026-10-25T02:00:00+01:00"},

        // Half-hour changes (Lord Howe): forward 02:00 -> 02:30, back 02:00 -> 01:30.
        {"Australia/Lord_Howe", "15 2 * * *", "2026-10-03T02:15:00+10:30", "2026-10-04T02:30:00+11:00"},
        {"Australia/Lord_Howe", "45 1 * * *", "2026-04-05T01:45:00+11:00", "2026-04-06T01:45:00+10:30"},
        {"Australia/Lord_Howe", "*/30 * * * *", "2026-04-05T01:30:00+11:00", "2026-04-05T01:30:00+10:30"},
        // Samoa skipped 2011-12-30 entirely: a noon job runs as the day is skipped.
        {"Pacific/Apia", "0 12 * * *", "2011-12-29T12:00:00-10:00", "2011-12-31T00:00:00+14:00"},
        {"Pacific/Apia", "0 12 * * *", "2011-12-31T00:00:00+14:00", "2011-12-31T12:00:00+14:00"},
    };
    {
        // Instants the calendar does not reach.
        TimeZone zone("UTC");
        // With a 64-bit count of seconds these two ends lie some 292 billion years away, more than
        // an int year can hold. The search has to come back empty instead of overflowing or
        // looping.
        EXPECT_FALSE(detail::next_cron_run(*detail::parse_cron("* * * * *"), sys_seconds::max()));
        EXPECT_FALSE(detail::next_cron_run(*detail::parse_cron("* * * * *"), sys_seconds::min()));
    }
    for (const auto& c : cases) {
        // Built afresh for each row and destroyed at the end of it, also when an ASSERT leaves the
        // test early, so no row's zone leaks into later tests.
        TimeZone zone(c.zone);
        auto schedule = detail::parse_cron(c.expression);
        ASSERT_TRUE(schedule) << c.expression << ": " << detail::describe(schedule.error());
        auto next = detail::next_cron_run(*schedule, instant(c.after));
        ASSERT_TRUE(next) << c.zone << " " << c.expression << " after " << c.after;
        // Comparing text instead of instants also checks the offset, and makes a failure readable.
        // The row's zone must still be in force for local_text.
        EXPECT_EQ(local_text(*next), c.expected) << c.zone << " " << c.expression << " after " << c.after;
    }
}

// Each answer becomes the next starting point, so a run that is repeated or lost at a clock change
// shows up in the count. From 6 March in New York the runs fall on the 6th and 7th at 02:30, on
// the 8th at 03:00 and on the 9th at 02:30: four runs for four days.
TEST(CronScheduleTest, SpringForwardAndFallBackRunOnceWhenStepped) {
    // Walking run to run through the changes: one 02:30 on the short day and
    // one 01:30 on the long day, in both zones.
    struct Case {
        const char* zone;
        const char* expression;
        const char* from;
        int days;
    };
    const Case cases[] = {
        {"America/New_York", "30 2 * * *", "2026-03-06T00:00:00-05:00", 4},
        {"America/New_York", "30 1 * * *", "2026-10-30T00:00:00-04:00", 4},
        {"Europe/Berlin", "30 2 * * *", "2026-03-27T00:00:00+01:00", 4},
        {"Europe/Berlin", "30 2 * * *", "2026-10-23T00:00:00+02:00", 4},
    };
    for (const auto& c : cases) {
        TimeZone zone(c.zone);
        auto schedule = detail::parse_cron(c.expression);
        ASSERT_TRUE(schedule);
        auto at = instant(c.from);
        // These are days of exactly 24 hours, so across a change the end lands an hour off
        // midnight: 01:00 on 10 March, or 23:00 on 2 November. Neither shift passes over a run,
        // which is why the count still equals the days. Other times or spans need this checked
        // again.
        const auto end = at + std::chrono::days(c.days);
        int runs = 0;
        while (true) {
            auto next = detail::next_cron_run(*schedule, at);
            ASSERT_TRUE(next);
            if (*next >= end) break;
            // Strict progress is what ends the loop; a search that returned its own starting point
            // would otherwise spin forever.
            ASSERT_GT(*next, at);
            at = *next;
            ++runs;
        }
        EXPECT_EQ(runs, c.days) << c.zone << " " << c.expression << " from " << c.from;
    }
}

TEST(CronScheduleTest, ParseErrors) {
    struct Case {
        const char* expression;
        CronError code;
        const char* text;
    };
    // Errors tied to one field carry that field's name in front, while those about the whole
    // expression do not. The eleven-digit minute is there because it does not fit in 32 bits: it
    // must be reported as out of range, not wrap round to some valid minute.
    const Case cases[] = {
        {"", CronError::FieldCount, "expected five fields (minute hour day-of-month month day-of-week)"},
        {"* * * *", CronError::FieldCount, "expected five fields (minute hour day-of-month month day-of-week)"},
        {"* * * * * *", CronError::FieldCount, "expected five fields (minute hour day-of-month month day-of-week)"},
        {"@reboot", CronError::UnknownShortcut, "unknown shortcut"},
        {"60 * * * *", CronError::OutOfRange, "minute: value out of range 0-59"},
        {"* 24 * * *", CronError::OutOfRange, "hour: value out of range 0-23"},
        {"* * 0 * *", CronError::OutOfRange, "day of month: value out of range 1-31"},
        {"* * * 13 *", CronError::OutOfRange, "month: value out of range 1-12"},
        {"* * * * 8", CronError::OutOfRange, "day of week: value out of range 0-7"},
        {"99999999999 * * * *", CronError::OutOfRange, "minute: value out of range 0-59"},
        {"5-1 * * * *", CronError::BadRange, "minute: range end before its start"},
        {"*/0 * * * *", CronError::BadStep, "minute: step must be a positive number"},
        {"*/ * * * *", CronError::BadStep, "minute: step must be a positive number"},
        {"*/-1 * * * *", CronError::BadStep, "minute: step must be a positive number"},
        {"a * * * *", CronError::BadValue, "minute: not a number or name"},
        {"1,,2 * * * *", CronError::BadValue, "minute: not a number or name"},
        {"* * * foo *", CronError::BadValue, "month: not a number or name"},
        {"* * * * monday", CronError::BadValue, "day of week: not a number or name"},
        {"* * * jan-dec-1 *", CronError::BadValue, "month: not a number or name"},
        {"0 0 30 2 *", CronError::NeverRuns, "no month has the days given"},
        {"0 0 31 4,6,9,11 *", CronError::NeverRuns, "no month has the days given"},
    };
    for (const auto& c : cases) {
        auto schedule = detail::parse_cron(c.expression);
        // Stops here if the expression parsed, since the next lines ask for an error that would
        // not exist.
        ASSERT_FALSE(schedule) << c.expression;
        EXPECT_EQ(schedule.error().code, c.code) << c.expression;
        EXPECT_EQ(detail::describe(schedule.error()), c.text) << c.expression;
    }
    // Either day field may make an impossible date possible; spacing is free.
    for (const char* fine : {"0 0 30 2 1", " 0\t0  * JAN Mon ", "0 0 29 2 *", "@DAILY", "59 23 31 12 7"})
        EXPECT_TRUE(detail::parse_cron(fine)) << fine;
}

// Runs the cron module on a clock the test controls. The clock decides how long a job has to wait,
// but the wait itself passes in real time on the loop.
class CronModuleTest : public RuntimeTest {
protected:
    // The base class goes first because the context is used right after it. The clock is stored
    // before the module is enabled, so no job can start on the system's time.
    void SetUp() override {
        RuntimeTest::SetUp();
        // A wall clock the test moves: a job's wait is the fake time left.
        base_ = std::chrono::steady_clock::now();
        // A second before the minute: room for a slow (sanitizer) build to
        // reach the first run before its minute has gone by.
        fake_ = std::chrono::system_clock::time_point(instant("2026-12-17T10:00:59+00:00"));
        // The clock ticks by itself: it adds the real time since base_ to fake_, so 400 ms after
        // the start it reads 10:00:59.4. It reads both members at each call, so a jump made
        // through fake_ counts from the next reading on.
        context_.store().insert(std::make_shared<detail::CronClock>(detail::CronClock{[this] {
            return fake_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::steady_clock::now() - base_);
        }}));
        // advance(ms) moves the fake clock; ran() counts calls from the host.
        ASSERT_TRUE(context_.set_global_function("advance", 1, [this](const CallInfo& call) -> Result<Value> {
            // An argument that yields no number counts as 0, and fractions of a millisecond are
            // dropped.
            fake_ += std::chrono::milliseconds(static_cast<std::int64_t>(call.arg(0).as_number().value_or(0)));
            return Value();
        }));
        ASSERT_TRUE(context_.set_global_function("ran", 0, [this](const CallInfo&) -> Result<Value> {
            ++runs_;
            return Value();
        }));
        enable({"cron"});
    }

    // Set while the fixture is constructed, hence before SetUp, so the schedules do not depend on
    // the machine's own zone.
    TimeZone zone_{"UTC"};
    std::chrono::steady_clock::time_point base_;
    // What the clock read at base_, plus every jump made since; it is not the current reading.
    std::chrono::system_clock::time_point fake_;
    int runs_ = 0;
};

TEST_F(CronModuleTest, RunsOnTheLoopUntilStoppedAndThrowsAreReported) {
    // Each run moves the clock to a second before the next minute, so the
    // next run is due soon; the second run throws and the job goes on.
    eval("var job = cron('* * * * *', () => { ran(); advance(59000);"
         "  if (job.count = (job.count || 0) + 1, job.count === 2) throw new Error('boom'); });");
    EXPECT_EQ(eval_string("Object.prototype.toString.call(job)"), "[object CronJob]");
    EXPECT_EQ(context_.pending_timers(), 1u);
    // The first run comes after about a second. Each run then jumps from the full minute to its
    // 59th second, so the next is again a second away. Getting to three shows that the throw in
    // the second run did not end the job; that run is counted too, as ran() comes before the
    // throw.
    ASSERT_TRUE(runtime_->run_until([&] { return runs_ == 3; }, ostrel::testing::kWaitLimit));
    // The second stop must do nothing, neither throw nor disturb the timer count.
    eval("job.stop(); job.stop();");
    EXPECT_EQ(context_.pending_timers(), 0u);
    run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs_, 3);
    auto lines = console_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message().find("Uncaught Error: boom"), std::string::npos) << lines[0].message();
}

TEST_F(CronModuleTest, JobsStopWithTheirContext) {
    eval("cron('* * * * *', () => { ran(); advance(59900); }); cron('@hourly', ran);");
    // One timer for each job; the hourly one is not due until 11:00.
    EXPECT_EQ(context_.pending_timers(), 2u);
    // Both runs belong to the minute job: two jumps of 59.9 seconds bring the clock only to about
    // 10:02:59.9.
    ASSERT_TRUE(runtime_->run_until([&] { return runs_ == 2; }, ostrel::testing::kWaitLimit));
    // The minute job's next run is due in about 100 ms.
    context_.release();
    // Several times the wait that was left, so a job that outlived its context would have raised
    // the count.
    run_for(std::chrono::milliseconds(600));
    EXPECT_EQ(runs_, 2);
}

TEST_F(CronModuleTest, ClockSetBackWaitsForTheRun) {
    // The first wait ends 100 ms later, but by then the clock reads an hour
    // earlier: the job waits again instead of running early.
    eval("cron('* * * * *', ran);");
    fake_ -= std::chrono::hours(1);
    run_for(std::chrono::milliseconds(400));
    EXPECT_EQ(runs_, 0);
    EXPECT_EQ(context_.pending_timers(), 1u);
    fake_ += std::chrono::hours(1);
    context_.clear_timers();
}

TEST_F(CronModuleTest, BadArgumentsThrowTypeErrors) {
    struct Case {
        const char* call;
        const char* message;
    };
    // The last row starts a real job and then calls its stop on a plain object, which has to be
    // refused by the type of the receiver.
    const Case cases[] = {
        {"cron('61 * * * *', () => {})", "TypeError: Invalid cron expression \"61 * * * *\": minute: value out of range 0-59"},
        {"cron('@often', () => {})", "TypeError: Invalid cron expression \"@often\": unknown shortcut"},
        {"cron('* * * * *')", "TypeError: cron: 2 arguments required, but only 1 present."},
        {"cron('* * * * *', 5)", "TypeError: cron: callback must be a function"},
        {"Object.getPrototypeOf(cron('* * * * *', () => {})).stop.call({})", "TypeError: Illegal invocation"},
    };
    // The call sits in a try block inside a function, so the error comes back as text, and a call
    // that succeeds gives 'no throw' and fails the comparison. Doubled braces are fmt's escape for
    // single ones.
    for (const auto& c : cases)
        EXPECT_EQ(eval_string(fmt::format("(() => {{ try {{ {}; return 'no throw'; }} catch (e) {{ return String(e); }} }})()",
                                          c.call)),
                  c.message);
    // The row about stop leaves a job waiting that no script will end.
    context_.clear_timers();
}

}  // namespace
}  // namespace vesk::testing

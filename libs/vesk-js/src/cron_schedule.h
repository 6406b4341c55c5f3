#pragma once
// Cron schedules: five-field expressions and their next run in local time.
#include <bitset>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::detail {

enum class CronError {
    FieldCount,       // not five fields
    UnknownShortcut,  // "@..." that is not one of the shortcuts
    BadValue,         // empty item, not a number or name
    OutOfRange,       // value outside the field's range
    BadRange,         // a-b with a > b
    BadStep,          // step missing, zero or not a number
    NeverRuns,        // no month has the days asked for
};

struct CronParseError {
    CronError code;
    int field = -1;  // 0 minute .. 4 day of week; -1 for the whole expression
};

// "minute: value out of range 0-59" and the like.
std::string describe(const CronParseError& error);

struct CronSchedule {
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days;      // 1..31
    std::bitset<13> months;    // 1..12
    std::bitset<7> weekdays;   // 0 = Sunday
    // The day fields began with '*': a day matches both fields when either
    // did, else either field.
    bool any_day = false;
    bool any_weekday = false;
    // Neither minute nor hour began with '*': a time the clock skips runs once
    // when the clock jumps past it, and a time it repeats runs once.
    bool fixed_time = false;
};

// Five fields (minute hour day-of-month month day-of-week) with lists,
// ranges, steps and English month and day names, or one of @yearly
// @annually @monthly @weekly @daily @midnight @hourly.
std::expected<CronSchedule, CronParseError> parse_cron(std::string_view expression);

// The first run strictly after `after` in the process's local time zone (as
// TZ says; call tzset after changing it), or none when there is no run in the
// next 50 years or `after` lies outside the years 1 to 9999.
std::optional<std::chrono::sys_seconds> next_cron_run(const CronSchedule& schedule,
                                                      std::chrono::sys_seconds after);

// The wall clock the cron module of a context reads (the system clock unless
// one is stored in the context's store).
struct CronClock {
    std::function<std::chrono::system_clock::time_point()> now;
};

}  // namespace vesk::detail

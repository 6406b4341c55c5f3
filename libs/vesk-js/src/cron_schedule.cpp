// Cron expression parsing and next-run search in local time.
#include "cron_schedule.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <vector>

#include <fmt/format.h>

namespace vesk::detail {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Both bounds are inclusive. The list of names ends at its first empty entry, so a field without
// names has an empty first one.
struct FieldShape {
    std::string_view name;
    int low, high;
    std::array<std::string_view, 12> names;  // value low + i, when named
};

// The order is that of the fields in an expression: parse_cron pairs them by index, and describe
// uses the same index from CronParseError to name the field.
constexpr FieldShape kFields[] = {
    {"minute", 0, 59, {}},
    {"hour", 0, 23, {}},
    {"day of month", 1, 31, {}},
    {"month", 1, 12, {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}},
    // 7 is Sunday too.
    {"day of week", 0, 7, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}},
};

// Keys must be lower case for equals_ignoring_case to find them. The expansions go through the
// same field parser as a written expression.
constexpr std::pair<std::string_view, std::string_view> kShortcuts[] = {
    {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
};

// Folds ASCII capitals in `a` alone, so `b` has to be lower case already.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
           });
}

std::expected<int, CronError> read_value(std::string_view text, const FieldShape& shape) {
    if (text.empty()) return std::unexpected(CronError::BadValue);
    // Requiring a leading digit keeps out "-5", which from_chars would accept as a negative
    // number.
    if (text.front() >= '0' && text.front() <= '9') {
        int value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc::result_out_of_range) return std::unexpected(CronError::OutOfRange);
        // Trailing characters are refused too: "5x" stops at the x and is a BadValue, whereas 60
        // in the minute field is read whole and is OutOfRange.
        if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected(CronError::BadValue);
        if (value < shape.low || value > shape.high) return std::unexpected(CronError::OutOfRange);
        return value;
    }
    // The position gives the value: "mar" is entry 2 of a field starting at 1, so 3, and "wed" is
    // entry 3 of one starting at 0, so 3.
    for (std::size_t i = 0; i < shape.names.size() && !shape.names[i].empty(); ++i)
        if (equals_ignoring_case(text, shape.names[i])) return shape.low + static_cast<int>(i);
    return std::unexpected(CronError::BadValue);
}

// One field into `bits` (value v at bit v); `star` is set when it begins with '*'.
template <std::size_t N>
std::expected<void, CronError> parse_field(std::string_view text, const FieldShape& shape, std::bitset<N>& bits,
                                           bool& star) {
    star = !text.empty() && text.front() == '*';
    while (true) {
        // With no comma left, substr takes the whole rest. A trailing comma, as in "1,", leaves an
        // empty item that read_value rejects.
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::string_view range = item;
        int step = 1;
        bool stepped = false;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            range = item.substr(0, slash);
            std::string_view step_text = item.substr(slash + 1);
            auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
            // A step of 0 has to be refused here, since the filling loop below would not advance.
            if (step_text.empty() || ec != std::errc() || end != step_text.data() + step_text.size() || step < 1)
                return std::unexpected(CronError::BadStep);
            stepped = true;
        }
        // In the minute field "5" sets 5, "5/20" sets 5, 25 and 45, and "10-30/10" sets 10, 20 and
        // 30.
        int first = shape.low, last = shape.high;
        if (range != "*") {
            auto dash = range.find('-');
            auto low = read_value(range.substr(0, dash), shape);
            if (!low) return std::unexpected(low.error());
            first = *low;
            if (dash != std::string_view::npos) {
                auto high = read_value(range.substr(dash + 1), shape);
                if (!high) return std::unexpected(high.error());
                last = *high;
                // Ranges do not wrap around: "sat-sun" reads as 6 to 0 and fails, while "6-7" is
                // accepted.
                if (last < first) return std::unexpected(CronError::BadRange);
            } else if (!stepped) {
                last = first;  // "a/n" runs from a to the field's end
            }
        }
        // The modulo folds a value of N or more back to the start; with seven weekday bits, 7
        // lands on bit 0, Sunday.
        for (int value = first; value <= last; value += step)
            bits.set(static_cast<std::size_t>(value % static_cast<int>(N)));
        if (comma == std::string_view::npos) return {};
        text.remove_prefix(comma + 1);
    }
}

// Local (civil) time in minutes since 1970-01-01 00:00 on the wall clock.
using CivilMinute = std::int64_t;

bool day_matches(const CronSchedule& s, const std::chrono::year_month_day& ymd) {
    const bool day = s.days.test(static_cast<unsigned>(ymd.day()));
    const bool weekday = s.weekdays.test(std::chrono::weekday(sys_days(ymd)).c_encoding());
    // If either field starts with a star, both must match: "0 0 * * 5" runs on Fridays. If neither
    // does, one is enough: "0 0 13 * 5" runs on the 13th and also on Fridays.
    return (s.any_day || s.any_weekday) ? (day && weekday) : (day || weekday);
}

// The first wall-clock minute at or after `from` that the schedule names, or
// none before day `last_day`.
std::optional<CivilMinute> next_civil_match(const CronSchedule& s, CivilMinute from, std::int64_t last_day) {
    // Rounds down for minutes before 1970 too: -1 gives day -1 and minute 1439, where plain
    // division would give day 0 and a negative minute.
    std::int64_t day = from >= 0 ? from / 1440 : (from - 1439) / 1440;
    int minute_of_day = static_cast<int>(from - day * 1440);
    while (day <= last_day) {
        const std::chrono::year_month_day ymd{sys_days(days(day))};
        // Jumps to the first of the next month instead of testing each day; the year_month sum
        // carries December into January.
        if (!s.months.test(static_cast<unsigned>(ymd.month()))) {
            const auto next_month = std::chrono::year_month(ymd.year(), ymd.month()) + std::chrono::months(1);
            day = sys_days(next_month / 1).time_since_epoch().count();
            minute_of_day = 0;
            continue;
        }
        if (!day_matches(s, ymd)) {
            ++day;
            minute_of_day = 0;
            continue;
        }
        // Moving to a later hour resets the minute, because the starting minute matters only
        // within the starting hour: from 10:45 with hour 12 the search goes on at 12:00.
        int hour = minute_of_day / 60;
        int minute = minute_of_day % 60;
        while (hour < 24 && !s.hours.test(static_cast<std::size_t>(hour))) ++hour, minute = 0;
        while (hour < 24 && minute < 60 && !s.minutes.test(static_cast<std::size_t>(minute))) ++minute;
        if (hour >= 24) {
            ++day;
            minute_of_day = 0;
            continue;
        }
        // No minute is left in this hour, so the search restarts at the next: 10:50 with minutes 0
        // and 30 becomes minute_of_day 660, or 11:00. Past 23 it moves on to the next day.
        if (minute >= 60) {
            minute_of_day = (hour + 1) * 60;
            if (minute_of_day >= 1440) ++day, minute_of_day = 0;
            continue;
        }
        return day * 1440 + hour * 60 + minute;
    }
    return std::nullopt;
}

// The local clock's offset from UTC at instant `at`, in seconds.
std::int64_t offset_at(std::int64_t at) {
    // Uses the process's local time zone. The offset is positive east of UTC, so local time is
    // `at` plus the result; a failed conversion counts as UTC.
    std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

// The instants at which the wall clock shows `local` (seconds): one, two when
// the clock repeats it, none when it skips it. `gap_end` receives the instant
// the clock jumped past it.
struct Instants {
    // `first` holds a result when count is at least 1 and `second` when it is 2, in ascending
    // order. `gap_end` is set when count is 0.
    std::int64_t first = 0, second = 0;
    int count = 0;
    std::int64_t gap_end = 0;
};

Instants instants_of(std::int64_t local) {
    // Offsets a day either side: before and after any change near `local`.
    const std::int64_t before = offset_at(local - 86400);
    const std::int64_t after = offset_at(local + 86400);
    Instants out;
    // A candidate is real only if the offset in force at that instant is the one used to compute
    // it. When clocks go from +2 h to +1 h at 01:00 UTC, local 02:30 yields 00:30 and 01:30 UTC,
    // and both hold.
    if (offset_at(local - before) == before) out.first = local - before, out.count = 1;
    if (after != before && offset_at(local - after) == after) {
        (out.count == 0 ? out.first : out.second) = local - after;
        ++out.count;
    }
    if (out.count == 2 && out.second < out.first) std::swap(out.first, out.second);
    if (out.count == 0 && before != after) {
        // Skipped: the change lies in (local - after, local - before].
        std::int64_t low = local - after, high = local - before;
        // Bisects to the first second with the new offset. Going from +1 h to +2 h at 01:00 UTC,
        // local 02:30 starts with 00:30 and 01:30 UTC and ends with `high` at 01:00 UTC, when the
        // clock shows 03:00.
        while (high - low > 1) {
            const std::int64_t mid = low + (high - low) / 2;
            (offset_at(mid) == after ? high : low) = mid;
        }
        out.gap_end = high;
    } else if (out.count == 0) {
        out.first = local - before, out.count = 1;  // two changes within two days: take the clock as it was
    }
    return out;
}

// How far the local offset moves within a day of `at`: wall-clock minutes whose
// runs may come before or after the ones near `at`.
std::int64_t offset_spread_minutes(std::int64_t at) {
    const std::int64_t a = offset_at(at - 86400), b = offset_at(at), c = offset_at(at + 86400);
    return (std::max({a, b, c}) - std::min({a, b, c})) / 60;
}

// Bounds the search for rare dates. A 29 February on a given weekday can take 40 years to return
// across a century year without a leap day, which fits in this span.
constexpr std::int64_t kSearchDays = 50 * 366;

}  // namespace

std::string describe(const CronParseError& error) {
    std::string_view what;
    switch (error.code) {
        case CronError::FieldCount: return "expected five fields (minute hour day-of-month month day-of-week)";
        case CronError::UnknownShortcut: return "unknown shortcut";
        case CronError::NeverRuns: return "no month has the days given";
        case CronError::BadValue: what = "not a number or name"; break;
        case CronError::OutOfRange: what = "value out of range"; break;
        case CronError::BadRange: what = "range end before its start"; break;
        case CronError::BadStep: what = "step must be a positive number"; break;
    }
    // The codes still here belong to one field. Without a valid index the bare text is returned,
    // which also keeps the kFields access in bounds.
    if (error.field < 0 || error.field >= 5) return std::string(what);
    const auto& shape = kFields[error.field];
    if (error.code == CronError::OutOfRange)
        return fmt::format("{}: {} {}-{}", shape.name, what, shape.low, shape.high);
    return fmt::format("{}: {}", shape.name, what);
}

std::expected<CronSchedule, CronParseError> parse_cron(std::string_view expression) {
    // Other white space is not a separator: a newline stays in its field and makes it a BadValue.
    constexpr std::string_view kSpace = " \t";
    auto trim_start = expression.find_first_not_of(kSpace);
    if (trim_start == std::string_view::npos) return std::unexpected(CronParseError{CronError::FieldCount});
    expression.remove_prefix(trim_start);
    expression = expression.substr(0, expression.find_last_not_of(kSpace) + 1);
    if (expression.front() == '@') {
        const auto* shortcut = std::find_if(std::begin(kShortcuts), std::end(kShortcuts),
                                            [&](const auto& s) { return equals_ignoring_case(expression, s.first); });
        if (shortcut == std::end(kShortcuts)) return std::unexpected(CronParseError{CronError::UnknownShortcut});
        expression = shortcut->second;
    }
    std::vector<std::string_view> fields;
    // Runs of blanks count as one separator. The ends were trimmed above, so no empty field is
    // produced.
    while (!expression.empty()) {
        auto end = expression.find_first_of(kSpace);
        fields.push_back(expression.substr(0, end));
        if (end == std::string_view::npos) break;
        expression.remove_prefix(end);
        expression.remove_prefix(std::min(expression.find_first_not_of(kSpace), expression.size()));
    }
    if (fields.size() != 5) return std::unexpected(CronParseError{CronError::FieldCount});

    CronSchedule s;
    bool minute_star = false, hour_star = false, month_star = false;
    std::expected<void, CronError> parsed[] = {
        parse_field(fields[0], kFields[0], s.minutes, minute_star),
        parse_field(fields[1], kFields[1], s.hours, hour_star),
        parse_field(fields[2], kFields[2], s.days, s.any_day),
        parse_field(fields[3], kFields[3], s.months, month_star),
        parse_field(fields[4], kFields[4], s.weekdays, s.any_weekday),
    };
    // All five fields are parsed by now; the leftmost failure is the one reported, with its index.
    for (int i = 0; i < 5; ++i)
        if (!parsed[i]) return std::unexpected(CronParseError{parsed[i].error(), i});
    s.fixed_time = !minute_star && !hour_star;

    // With any weekday, the days of month alone decide: one of them must exist
    // in one of the months (29 February counts).
    if (s.any_weekday) {
        // Index 0 is a filler so that months index directly. "0 0 31 2,4 *" is refused, "0 0 29 2
        // *" passes.
        constexpr int kLongest[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool possible = false;
        for (int month = 1; month <= 12 && !possible; ++month)
            for (int day = 1; day <= kLongest[month] && !possible; ++day)
                possible = s.months.test(static_cast<std::size_t>(month)) && s.days.test(static_cast<std::size_t>(day));
        if (!possible) return std::unexpected(CronParseError{CronError::NeverRuns});
    }
    return s;
}

// Returns the earliest run strictly after `after`. next_civil_match proposes wall-clock minutes,
// instants_of turns each into real instants, and the earliest of those wins.
std::optional<sys_seconds> next_cron_run(const CronSchedule& schedule, sys_seconds after) {
    const std::int64_t now = after.time_since_epoch().count();
    // Years 1 to 9999: the calendar's arithmetic stays far from overflow.
    if (now < -62135596800 || now > 253402300799) return std::nullopt;
    const std::int64_t local_now = now + offset_at(now);
    // Starts earlier by the spread, because a clock set back shows past minutes again: at 02:50,
    // just before 03:00 becomes 02:00, a run at 02:10 is still to come. Instants not after `now`
    // are dropped by `consider`.
    const CivilMinute start = (local_now >= 0 ? local_now / 60 : (local_now - 59) / 60) - offset_spread_minutes(now);
    const std::int64_t last_day = start / 1440 + kSearchDays;

    std::optional<std::int64_t> best;
    CivilMinute stop = 0;  // no wall-clock minute after this can run before `best`
    // Keeps the earliest instant after `now`, and moves `stop` with it to the last wall-clock
    // minute that could still come sooner.
    auto consider = [&](std::int64_t at) {
        if (at <= now || (best && *best <= at)) return;
        best = at;
        const std::int64_t local = at + offset_at(at);
        stop = (local >= 0 ? local / 60 : (local - 59) / 60) + offset_spread_minutes(at);
    };
    // The first match need not be the earliest run, since wall-clock order and real order differ
    // around a change. The loop therefore goes on until a match lies beyond `stop` or the search
    // span ends.
    for (CivilMinute minute = start;; ++minute) {
        auto match = next_civil_match(schedule, minute, last_day);
        if (!match || (best && *match > stop)) break;
        minute = *match;
        const Instants instants = instants_of(minute * 60);
        if (instants.count == 0) {
            // A fixed time that the clock skips runs at the jump: 02:30 runs when the clock turns
            // to 03:00. Other schedules drop the skipped minute and go on to their next match.
            if (schedule.fixed_time) consider(instants.gap_end);
            continue;
        }
        consider(instants.first);
        if (instants.count == 2 && !schedule.fixed_time) consider(instants.second);
    }
    if (!best) return std::nullopt;
    return sys_seconds(std::chrono::seconds(*best));
}

}  // namespace vesk::detail

// setTimeout / setInterval on the runtime's event loop.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "state.h"
#include "vesk/limits.h"

namespace vesk::detail {

namespace {

// An interval never repeats faster than this, so a zero interval cannot
// monopolise the loop.
constexpr std::chrono::milliseconds kMinInterval{1};
// Timers set from timers' callbacks more than this deep wait at least
// kNestedMinDelay, as the web's timers do.
constexpr int kMaxUnclampedNesting = 5;
constexpr std::chrono::milliseconds kNestedMinDelay{4};

// Nesting 5 with a delay of 0 stays at 0, while nesting 6 is raised to 4 ms. Longer delays pass
// unchanged.
std::chrono::milliseconds clamped(int nesting, std::chrono::milliseconds delay) {
    return nesting > kMaxUnclampedNesting && delay < kNestedMinDelay ? kNestedMinDelay : delay;
}

}  // namespace

// Files a timer in two places that must agree: the queue, ordered by due time, and the owner's map
// from id to queue key, by which cancel finds it. The record keeps a plain pointer to its owner.
std::uint32_t TimerQueue::add(ContextState& owner, Value callback, std::vector<Value> args,
                              std::chrono::milliseconds delay, bool repeat) {
    std::uint32_t id = owner.next_timer_id++;
    // Skips 0 when the counter wraps, since running_timer uses 0 for "none running": 4294967295 is
    // followed by 1.
    if (owner.next_timer_id == 0) owner.next_timer_id = 1;
    const int nesting = owner.running_timer_nesting;
    delay = clamped(nesting, delay);
    // The sequence number gives timers due at the same instant different keys, and lets fire tell
    // old timers from those set while it runs.
    TimerKey key{Clock::now() + delay, next_sequence_++};
    // One level deeper than the callback that set it, so a chain of timers each setting the next
    // reaches the clamp after a few links.
    queue_.emplace(key, TimerRecord{&owner, id, std::move(callback), std::move(args), delay, repeat, nesting + 1});
    owner.timers[id] = key;
    arm();
    return id;
}

// A waiting timer leaves both the queue and the map. One whose callback is running is in neither,
// so it is only marked, and fire then does not queue it again. An unknown id does nothing.
void TimerQueue::cancel(ContextState& owner, std::uint32_t id) {
    if (auto it = owner.timers.find(id); it != owner.timers.end()) {
        queue_.erase(it->second);
        owner.timers.erase(it);
        return;
    }
    if (owner.running_timer == id && id != 0) owner.running_timer_cancelled = true;
}

// Returns how many timers were waiting. The one now running is not counted, but is kept from
// repeating.
std::size_t TimerQueue::cancel_all(ContextState& owner) {
    std::size_t count = owner.timers.size();
    // Records are moved out first: releasing their values may run finalizers.
    std::vector<TimerRecord> dropped;
    for (const auto& [id, key] : owner.timers) {
        // Extracting takes the record out without destroying it. The values are released when
        // dropped goes out of scope, after the owner's map is already empty.
        if (auto node = queue_.extract(key)) dropped.push_back(std::move(node.mapped()));
    }
    owner.timers.clear();
    if (owner.running_timer != 0) owner.running_timer_cancelled = true;
    return count;
}

void TimerQueue::clear() {
    // The records move to a local first, so whatever runs when their values are released at the
    // end finds queue_ already empty.
    auto queue = std::move(queue_);
    queue_.clear();
    for (auto& [key, record] : queue) record.owner->timers.erase(record.id);
}

// Without wake_, arm does nothing and fire queues no repetition, so no callback is scheduled from
// here on.
void TimerQueue::shutdown() {
    wake_.reset();
    armed_for_.reset();
}

void TimerQueue::arm() {
    if (!wake_ || queue_.empty()) return;
    auto due = queue_.begin()->first.due;
    // A wait that ends at or before the new due time will do: fire arms again for whatever is
    // left. Armed for 100 ms, a timer due at 200 ms changes nothing, but one due at 20 ms moves
    // the wait forward.
    if (armed_for_ && *armed_for_ <= due) return;
    armed_for_ = due;
    // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
    // returns without firing.
    wake_->expires_at(due);
    wake_->async_wait([this](const std::error_code& ec) {
        if (ec) return;  // re-armed or shut down
        fire();
    });
}

void TimerQueue::fire() {
    armed_for_.reset();
    // Read once, so timers that come due while the callbacks run are left for the next wake-up and
    // the loop gets its turn.
    auto now = Clock::now();
    std::uint64_t batch_end = next_sequence_;
    while (!queue_.empty()) {
        auto it = queue_.begin();
        // Timers set during this pass have sequence numbers from batch_end on, so a callback that
        // keeps setting zero delays cannot hold the loop here.
        if (it->first.due > now || it->first.sequence >= batch_end) break;
        TimerRecord record = std::move(it->second);
        queue_.erase(it);
        ContextState& owner = *record.owner;
        // The record is out of the queue and the map before the callback runs, so a callback that
        // cancels timers cannot destroy the one being run.
        owner.timers.erase(record.id);
        // Holds the context for the length of the callback, which might otherwise release the last
        // reference to it.
        auto keep = owner.weak_from_this().lock();
        if (!keep) continue;

        owner.running_timer = record.id;
        owner.running_timer_cancelled = false;
        owner.running_timer_nesting = record.nesting;
        auto called = record.callback.call(record.args, Value());
        owner.running_timer = 0;
        if (!called) {
            if (called.error().thrown.js_context())
                Context(keep).report_error(called.error().thrown);
            else
                log_console(&owner, orvane::log::Level::Error, "Uncaught " + called.error().message);
        }
        if (owner.runtime.owner) owner.runtime.owner->run_pending_jobs();
        // Reset only after the pending jobs, so a timer set by one of them also counts as nested.
        owner.running_timer_nesting = 0;

        // wake_ is tested again because the callback may have led to a shutdown.
        if (record.repeat && !owner.running_timer_cancelled && wake_) {
            // Each repetition nests one level deeper than the last.
            auto interval = clamped(record.nesting, std::max(record.interval, kMinInterval));
            ++record.nesting;
            // Counted from the end of the callback, not from the last due time: a 10 ms interval
            // whose callback takes 3 ms starts about every 13 ms, and missed turns do not pile up.
            TimerKey key{Clock::now() + interval, next_sequence_++};
            // Read before the record is moved away. The id stays the same for all repetitions, so
            // the script can still clear the interval.
            std::uint32_t id = record.id;
            queue_.emplace(key, std::move(record));
            owner.timers[id] = key;
        }
        owner.running_timer_cancelled = false;
    }
    // Needed for timers not yet due and for those held back by the batch limit.
    arm();
}

namespace {

// The delay is a signed 32-bit count of milliseconds, converted as such
// (wrapping modulo 2^32, so 2^32 is 0); a negative count is 0.
Result<std::chrono::milliseconds> read_delay(const CallInfo& call) {
    Value delay = call.arg(1);
    std::int32_t ms = 0;
    if (!delay.is_undefined()) {
        // The conversion may run script, such as a valueOf method, and so may throw. -5 gives 0,
        // and so does 2^31, which wraps to a negative number.
        if (JS_ToInt32(call.context.js_context(), &ms, delay.raw()) < 0)
            return std::unexpected(call.context.take_exception());
    }
    return std::chrono::milliseconds(std::max(ms, 0));
}

// Makes setTimeout or setInterval, which differ only in the repeat flag and the names in their
// messages.
HostFunction make_setter(bool repeat) {
    return [repeat](const CallInfo& call) -> Result<Value> {
        Value callback = call.arg(0);
        // Code given as a string is left out: it would be evaluated.
        if (callback.is_string())
            return std::unexpected(type_error(repeat ? "setInterval: a string handler is left out: pass a function"
                                                     : "setTimeout: a string handler is left out: pass a function"));
        if (!callback.is_function())
            return std::unexpected(type_error(repeat ? "setInterval: callback must be a function"
                                                     : "setTimeout: callback must be a function"));
        auto delay = read_delay(call);
        if (!delay) return std::unexpected(std::move(delay.error()));
        // Looked at after the delay is converted, since that may run script which sets timers of
        // its own and changes the count.
        auto& state = call.context.state();
        if (state.timers.size() >= kMaxPendingTimers)
            return std::unexpected(range_error(fmt::format("{}: more than {} timers pending",
                                                           repeat ? "setInterval" : "setTimeout", kMaxPendingTimers)));
        std::vector<Value> args;
        // Arguments after the callback and the delay are handed to the callback at each call.
        if (call.args.size() > 2) args.assign(call.args.begin() + 2, call.args.end());
        std::uint32_t id =
            state.runtime.timers->add(state, std::move(callback), std::move(args), *delay, repeat);
        return call.context.number(static_cast<double>(id));
    };
}

// Serves both clearTimeout and clearInterval: the two kinds of timer share one id space, so either
// function clears either kind.
HostFunction make_clearer() {
    return [](const CallInfo& call) -> Result<Value> {
        auto id = call.arg(0).as_number();
        // Checked before the cast, which is undefined for a double outside the range. NaN, 0, 1.5
        // and negative numbers are ignored without an error, as is an id no longer in use.
        if (id && *id >= 1 && *id <= std::numeric_limits<std::uint32_t>::max() &&
            std::floor(*id) == *id) {
            auto& state = call.context.state();
            state.runtime.timers->cancel(state, static_cast<std::uint32_t>(*id));
        }
        return Value();
    };
}

}  // namespace

Result<void> install_timer_module(const Context& context) {
    // The same function object goes to the internals and to the global, so a script that replaces
    // the global does not change what the internal modules call.
    Value set_timeout = context.new_function("setTimeout", 1, make_setter(false));
    // Kept for the modules that time things themselves (abort).
    if (auto r = context.state().internals.set("setTimeout", set_timeout); !r) return r;
    if (auto r = context.set_global("setTimeout", std::move(set_timeout)); !r) return r;
    if (auto r = context.set_global_function("setInterval", 1, make_setter(true)); !r) return r;
    if (auto r = context.set_global_function("clearTimeout", 0, make_clearer()); !r) return r;
    return context.set_global_function("clearInterval", 0, make_clearer());
}

}  // namespace vesk::detail

// Appending host log records to the log journal (queued, serialised, written
// through its buffer, trimmed to its limits and rewritten after 512 trimmed)
// beside a bare buffered append of the same lines to a file in the same run.
// Info records stay in the buffer; warnings are flushed and synced, so their
// run also times a bare append followed by a sync. "ratio" is the journal's
// time over the bare buffered append's; "ratio_vs_synced" (warnings) over the
// bare append with its sync.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ostrel/cloud/log_journal.h"
#include "ostrel/testing/temp_dir.h"

namespace {

using namespace ostrel::cloud;
using Clock = std::chrono::steady_clock;

NetworkLogEntry sample(NetworkLogLevel level, std::uint64_t i) {
    NetworkLogEntry entry;
    entry.timestamp_ms = 1700000000000 + i;
    entry.level = level;
    entry.tag = "OVLogic";
    entry.ovapp_id = "app.ostrel.home";
    entry.target = "orvane_ovapp::logic::console";
    entry.message = "page shown after " + std::to_string(i) + " ms with 3 widgets and a cached layout";
    return entry;
}

void append_against_bare_file(benchmark::State& state, NetworkLogLevel level) {
    ostrel::testing::TempDir dir;
    LogJournalWriter journal(open_log_journal(dir.path()));
    FILE* bare = std::fopen((dir / "bare.jsonl").c_str(), "a");
    if (bare == nullptr) {
        state.SkipWithError("cannot open the bare file");
        return;
    }
    std::setvbuf(bare, nullptr, _IOFBF, kJournalBufferBytes);
    const bool sync = level >= NetworkLogLevel::Warn;
    Clock::duration in_journal{}, buffered{}, synced{};
    std::uint64_t i = 0;
    for (auto _ : state) {
        auto record = sample(level, ++i);
        const std::string line = write_stored_log_entry(StoredLogEntry{i, record}) + "\n";
        const auto a = Clock::now();
        auto id = journal.append_record(std::move(record));
        const auto b = Clock::now();
        std::fputs(line.c_str(), bare);
        const auto c = Clock::now();
        if (sync) {
            std::fflush(bare);
            ::fdatasync(::fileno(bare));
        }
        const auto d = Clock::now();
        if (!id) {
            state.SkipWithError(to_string(id.error()).c_str());
            break;
        }
        in_journal += b - a;
        buffered += c - b;
        synced += d - b;
    }
    std::fclose(bare);
    const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    const double n = static_cast<double>(state.iterations());
    state.counters["journal_us"] = us(in_journal) / n;
    state.counters["bare_us"] = us(buffered) / n;
    state.counters["ratio"] = us(buffered) > 0 ? us(in_journal) / us(buffered) : 0.0;
    if (sync) {
        state.counters["bare_synced_us"] = us(synced) / n;
        state.counters["ratio_vs_synced"] = us(synced) > 0 ? us(in_journal) / us(synced) : 0.0;
    }
}

void info_records(benchmark::State& state) { append_against_bare_file(state, NetworkLogLevel::Info); }
void warn_records(benchmark::State& state) { append_against_bare_file(state, NetworkLogLevel::Warn); }

BENCHMARK(info_records)->Unit(benchmark::kMicrosecond);
BENCHMARK(warn_records)->Unit(benchmark::kMicrosecond);

}  // namespace

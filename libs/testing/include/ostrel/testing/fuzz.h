#pragma once
// A small fuzz driver for ordinary tests (g++ has no libFuzzer): runs a target
// over a seed corpus, then over random mutations of it until its time budget is
// spent. Meant for the AddressSanitizer/UBSan build, where a memory error or
// undefined behaviour in the target ends the test; the target itself
// asserts only what must hold for every input (no crash, no exception escaping,
// the invariants of its result).
//
// Runs are reproducible: the generator starts from OSTREL_FUZZ_SEED (default 1;
// CI takes a fresh one each run and prints it). OSTREL_FUZZ_SECONDS sets the
// time budget (default 2 seconds per target), OSTREL_FUZZ_RUNS a budget of
// inputs after the seeds, for replaying a run by hand. When the target fails
// or the process dies on an input, the input is written to standard error in
// hex and saved under fuzz-crashes/ in the working folder (the build folder
// under ctest), with the command that replays it: OSTREL_FUZZ_INPUT=<file>
// runs the target on that file alone.
//
// A run ends with the line "fuzz: <n> runs in <t> s". One that ends before its
// time budget with no failure and no OSTREL_FUZZ_RUNS adds "fuzz: the run
// ended before its budget", which fails the test under ctest
// (cmake/OstrelLibrary.cmake): a driver has no cap on its runs, and keeps each
// input's cost and the state it carries between inputs bounded instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace ostrel::testing {

struct FuzzOptions {
    // Longest mutated input.
    std::size_t max_size = 4096;
    // Tokens spliced into inputs: the grammar's punctuation and keywords.
    std::vector<std::string> dictionary{};
};

namespace fuzz_detail {

// The input being run, for the crash report (read from a signal handler).
inline const std::string*& current_input() {
    static const std::string* input = nullptr;
    return input;
}

// Where a failing input is saved and the line that replays it, made before the
// runs so that a signal handler only writes.
struct CrashReport {
    std::string path;
    std::string replay;
};
inline CrashReport& crash_report() {
    static CrashReport report;
    return report;
}

// Async-signal-safe: only open, write and close.
inline void write_current_input() {
    const std::string* input = current_input();
    if (input == nullptr) return;
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr char kHead[] = "\nfuzz: the input that failed, in hex:\n";
    (void)!::write(2, kHead, sizeof kHead - 1);
    char pair[2];
    for (unsigned char c : *input) {
        pair[0] = kHex[c >> 4];
        pair[1] = kHex[c & 15];
        (void)!::write(2, pair, 2);
    }
    (void)!::write(2, "\n", 1);
    const CrashReport& report = crash_report();
    if (report.path.empty()) return;
    const int fd = ::open(report.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, input->data(), input->size());
    ::close(fd);
    (void)!::write(2, report.replay.data(), report.replay.size());
}

// Names the saved input after the test and the seed, and the replay command.
inline void prepare_crash_report(std::uint64_t seed) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "fuzz";
    std::error_code ec;
    const auto dir = std::filesystem::current_path(ec) / "fuzz-crashes";
    std::filesystem::create_directories(dir, ec);
    CrashReport& report = crash_report();
    report.path = (dir / (test + "-seed" + std::to_string(seed) + ".input")).string();
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    report.replay = "fuzz: saved to " + report.path + "\nfuzz: replay with: OSTREL_FUZZ_INPUT=" + report.path + " " +
                    exe.string() + " --gtest_filter=" + test + "\n";
}

inline void on_fatal_signal(int signal) {
    write_current_input();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

inline void install_reporters() {
    static const bool installed = [] {
        for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(s, on_fatal_signal);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        __sanitizer_set_death_callback(write_current_input);
#endif
        return true;
    }();
    (void)installed;
}

inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

inline std::string fmt_hex_byte(unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    return {kHex[c >> 4], kHex[c & 15]};
}

inline void mutate(std::string& s, const std::vector<std::string>& corpus, const FuzzOptions& options,
                   std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    static constexpr char kInteresting[] = {'\0', '\x7f', '\x80', '\xff', '"', '\\', '{', '}', '[', ']', ':', ',', '/', '%', '.'};
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 8) {
            case 0:  // flip a bit
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1:  // set a byte
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
                break;
            case 2:  // insert an interesting byte
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), kInteresting[pick(sizeof kInteresting)]);
                break;
            case 3: {  // erase a range
                if (s.empty()) break;
                const std::size_t at = pick(s.size());
                s.erase(at, 1 + pick(std::min<std::size_t>(16, s.size() - at)));
                break;
            }
            case 4: {  // repeat a range
                if (s.empty()) break;
                const std::size_t at = pick(s.size());
                const std::string piece = s.substr(at, 1 + pick(32));
                s.insert(pick(s.size() + 1), piece);
                break;
            }
            case 5: {  // splice in part of another seed
                const std::string& other = corpus[pick(corpus.size())];
                if (other.empty()) break;
                const std::size_t from = pick(other.size());
                s.insert(pick(s.size() + 1), other.substr(from, 1 + pick(64)));
                break;
            }
            case 6:  // a dictionary token
                if (!options.dictionary.empty())
                    s.insert(pick(s.size() + 1), options.dictionary[pick(options.dictionary.size())]);
                break;
            default:  // truncate
                s.resize(pick(s.size() + 1));
                break;
        }
    }
    if (s.size() > options.max_size) s.resize(options.max_size);
}

}  // namespace fuzz_detail

// A file of the source tree (a shipped asset as a seed of real input); empty
// when OSTREL_SOURCE_DIR is not set or the file cannot be read.
inline std::string source_file(std::string_view relative) {
    const char* root = std::getenv("OSTREL_SOURCE_DIR");
    if (root == nullptr || *root == '\0') return {};
    std::ifstream in(std::filesystem::path(root) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `target` on every seed, then on mutations of seeds and of earlier
// inputs, until the budget is spent. Returns the number of runs.
inline std::size_t fuzz(const std::vector<std::string>& seeds, const std::function<void(std::string_view)>& target,
                        FuzzOptions options = {}) {
    fuzz_detail::install_reporters();
    std::vector<std::string> corpus = seeds;
    if (corpus.empty()) corpus.emplace_back();
    const std::uint64_t seed = fuzz_detail::env_number("OSTREL_FUZZ_SEED", 1);
    std::mt19937_64 rng(seed);
    const std::uint64_t seconds = fuzz_detail::env_number("OSTREL_FUZZ_SECONDS", 2);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::size_t max_runs = fuzz_detail::env_number("OSTREL_FUZZ_RUNS", SIZE_MAX);
    bool runs_capped = max_runs != SIZE_MAX;
    fuzz_detail::prepare_crash_report(seed);
    // One input alone: a saved failure, replayed.
    if (const char* replay = std::getenv("OSTREL_FUZZ_INPUT"); replay != nullptr && *replay != '\0') {
        std::ifstream in(replay, std::ios::binary);
        if (!in) {
            ADD_FAILURE() << "fuzz: cannot read " << replay;
            return 0;
        }
        corpus.assign(1, std::string(std::istreambuf_iterator<char>(in), {}));
        max_runs = 0;
        runs_capped = true;
    } else {
        std::fprintf(stderr, "fuzz: seed %llu, budget %llu s\n", static_cast<unsigned long long>(seed),
                     static_cast<unsigned long long>(seconds));
    }

    std::size_t runs = 0;
    const bool failed_before = ::testing::Test::HasFailure();
    // False once the target failed an assertion; the input is then shown. The
    // target sees an allocation of exactly the input's size, so that
    // AddressSanitizer catches a read one byte past the end (a string's spare
    // capacity would hide it).
    auto run = [&](const std::string& input) {
        fuzz_detail::current_input() = &input;
        const auto exact = std::make_unique<char[]>(input.size());
        std::copy(input.begin(), input.end(), exact.get());
        target(std::string_view(exact.get(), input.size()));
        fuzz_detail::current_input() = nullptr;
        ++runs;
        if (failed_before || !::testing::Test::HasFailure()) return true;
        std::string hex;
        for (unsigned char c : input) hex += fuzz_detail::fmt_hex_byte(c);
        const auto& report = fuzz_detail::crash_report();
        std::ofstream(report.path, std::ios::binary | std::ios::trunc) << input;
        ADD_FAILURE() << "fuzz: run " << runs << " (seed " << seed << ") failed on the input (hex) " << hex << "\n"
                      << report.replay;
        return false;
    };
    bool failed = false;
    for (const auto& seed : corpus) {
        if (!run(seed)) {
            failed = true;
            break;
        }
    }
    std::string input;
    const std::size_t seeded = runs;
    while (!failed && runs - seeded < max_runs && std::chrono::steady_clock::now() < end) {
        input = corpus[static_cast<std::size_t>(rng() % corpus.size())];
        fuzz_detail::mutate(input, corpus, options, rng);
        if (!run(input)) failed = true;
        // Keep some mutants as new starting points, bounded.
        else if (corpus.size() < 256 && rng() % 16 == 0) corpus.push_back(input);
    }
    const auto now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "fuzz: %zu runs in %.1f s\n", runs, std::chrono::duration<double>(now - start).count());
    if (!failed && !runs_capped && now < end)
        std::fprintf(stderr, "fuzz: the run ended before its budget\n");
    return runs;
}

}  // namespace ostrel::testing

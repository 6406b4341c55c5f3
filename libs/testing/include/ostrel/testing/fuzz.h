#pragma once
// A small fuzz driver for ordinary tests (g++ has no libFuzzer): runs a target
// over a seed corpus, then over random mutations of it until a time budget or a
// run cap is spent. Meant for the AddressSanitizer/UBSan build, where a memory
// error or undefined behaviour in the target ends the test; the target itself
// asserts only what must hold for every input (no crash, no exception escaping,
// the invariants of its result).
//
// Runs are reproducible: the generator starts from OSTREL_FUZZ_SEED (default 1).
// OSTREL_FUZZ_SECONDS sets the budget (default 2 seconds per target). When the
// process dies on an input, the input is written to standard error in hex.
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
#include <string_view>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace ostrel::testing {

struct FuzzOptions {
    // Most inputs per target after the seeds (the time budget usually ends first).
    std::size_t max_runs = 10000000;
    // Longest mutated input.
    std::size_t max_size = 4096;
    // Tokens spliced into inputs: the grammar's punctuation and keywords.
    std::vector<std::string> dictionary;
};

namespace fuzz_detail {

// The input being run, for the crash report (read from a signal handler).
inline const std::string*& current_input() {
    static const std::string* input = nullptr;
    return input;
}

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

// Runs `target` on every seed, then on mutations of seeds and of earlier
// inputs, until the budget is spent. Returns the number of runs.
inline std::size_t fuzz(const std::vector<std::string>& seeds, const std::function<void(std::string_view)>& target,
                        FuzzOptions options = {}) {
    fuzz_detail::install_reporters();
    std::vector<std::string> corpus = seeds;
    if (corpus.empty()) corpus.emplace_back();
    std::mt19937_64 rng(fuzz_detail::env_number("OSTREL_FUZZ_SEED", 1));
    const auto budget = std::chrono::milliseconds(fuzz_detail::env_number("OSTREL_FUZZ_SECONDS", 2) * 1000);
    const auto end = std::chrono::steady_clock::now() + budget;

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
        ADD_FAILURE() << "fuzz: run " << runs << " failed on the input (hex) " << hex;
        return false;
    };
    for (const auto& seed : corpus) {
        if (!run(seed)) return runs;
    }
    std::string input;
    while (runs < options.max_runs + corpus.size() && std::chrono::steady_clock::now() < end) {
        input = corpus[static_cast<std::size_t>(rng() % corpus.size())];
        fuzz_detail::mutate(input, corpus, options, rng);
        if (!run(input)) break;
        // Keep some mutants as new starting points, bounded.
        if (corpus.size() < 256 && rng() % 16 == 0) corpus.push_back(input);
    }
    return runs;
}

}  // namespace ostrel::testing

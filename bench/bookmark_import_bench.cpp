// Importing a bookmark file of many links into a large store, against
// tokenising the same file alone: the merge should add a near-constant cost
// per link (hash look-ups), so the two grow alike with the file.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/browser_shell/bookmarks.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::browser_shell;

constexpr std::size_t kStoreSize = 10'000;

// Links in 100 folders; every tenth one is already in the store.
std::string generated_file(std::size_t links) {
    std::string text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n";
    const std::size_t per_folder = links / 100 + 1;
    for (std::size_t i = 0; i < links; ++i) {
        if (i % per_folder == 0) {
            if (i != 0) text += "</DL><p>\n";
            text += fmt::format("<DT><H3>Folder {}</H3>\n<DL><p>\n", i / per_folder);
        }
        const auto url = i % 10 == 0 ? fmt::format("https://stored{}.example/", i % kStoreSize)
                                     : fmt::format("https://new.example/page/{}", i);
        text += fmt::format("    <DT><A HREF=\"{}\" ADD_DATE=\"1700000000\">Link {}</A>\n", url, i);
    }
    text += "</DL><p>\n</DL><p>\n";
    return text;
}

BookmarksSnapshot stored_snapshot() {
    BookmarksSnapshot snapshot;
    BookmarkIndex index(snapshot);
    for (std::size_t i = 0; i < kStoreSize; ++i)
        (void)add_bookmark(snapshot, index, fmt::format("https://stored{}.example/", i), "stored", std::nullopt);
    return snapshot;
}

void BM_TokenizeOnly(benchmark::State& state) {
    const auto text = generated_file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(read_netscape_bookmarks(text));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The whole import of a file: read, check, tokenise, merge into a store of
// 10,000 and save (the store is put back between runs, untimed).
void BM_ImportIntoStore(benchmark::State& state) {
    const auto dir = fs::temp_directory_path() / fmt::format("bookmark-import-bench-{}", ::getpid());
    fs::create_directories(dir);
    const auto file = dir / "bookmarks.html";
    std::ofstream(file, std::ios::binary) << generated_file(static_cast<std::size_t>(state.range(0)));
    const auto seed = stored_snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        if (!save_bookmarks(dir, seed)) state.SkipWithError("seed save failed");
        state.ResumeTiming();
        auto result = import_bookmarks_html_file(dir, file);
        if (!result) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The merge alone, on a loaded store, to show it stays linear in the links.
void BM_MergeIntoStore(benchmark::State& state) {
    const auto links = read_netscape_bookmarks(generated_file(static_cast<std::size_t>(state.range(0))));
    const auto seed = stored_snapshot();
    for (auto _ : state) {
        state.PauseTiming();
        auto snapshot = seed;
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge_imported_links(snapshot, links));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_TokenizeOnly)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeIntoStore)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoStore)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

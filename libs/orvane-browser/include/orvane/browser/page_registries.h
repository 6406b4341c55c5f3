#pragma once
// The two process-wide, tab-keyed registries page automation keeps beside the
// page script:
//   - document refs: per tab, the page-script documents seen (generation and
//     refs issued), from which the next document's first ref number comes, so
//     that a ref of an old document never names an element of a new one;
//   - console capture: per tab, the console entries harvested with page-script
//     answers, oldest first.
// Each registry is created on first use and guarded by its own mutex, held for
// one call; entries are created on demand and keyed by tab_registry_key.
// Closing a tab removes its entries. Any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser/page_script.h"

namespace orvane::browser {

// The canonical tab id when `text` is a valid tab id, else the text itself.
std::string tab_registry_key(std::string_view text);

// ------------------------------------------------------------ document refs

inline constexpr std::size_t kMaxRecordedDocuments = 8;

struct PageDocument {
    std::string generation;
    std::uint64_t refs_issued = 0;
    friend bool operator==(const PageDocument&, const PageDocument&) = default;
};

// Records a document of the tab: a known generation keeps the larger count; a
// new one goes to the back, and the oldest beyond kMaxRecordedDocuments is
// dropped.
void record_page_document(std::string_view tab, std::string_view generation, std::uint64_t refs_issued);

// One more than the largest recorded refs_issued of the tab (1 when none);
// saturates at kMaxRefsIssued + 1.
std::uint64_t next_ref_start(std::string_view tab);

// The tab's recorded documents, oldest first.
std::vector<PageDocument> recorded_page_documents(std::string_view tab);

// Whether `ref` ("e" and a number) lies within the refs issued by a recorded
// document of the tab other than `generation`.
bool ref_of_other_document(std::string_view tab, std::string_view generation, std::string_view ref);

// Page automation's reading of a stale_ref failure with reason "unknown": when
// the ref came from another recorded document of the tab, the failure becomes
// reason "navigated" with "ref {} belongs to a previous document; the page
// navigated, take a new snapshot". Other failures are left as they are.
void reword_stale_ref(std::string_view tab, std::string_view generation, BrowserActionError& error);

// Removes the tab's entry; false when there was none.
bool remove_document_refs(std::string_view tab);

// ------------------------------------------------------------ console capture

inline constexpr std::size_t kMaxCapturedConsoleEntries = 500;

struct CapturedConsoleEntry {
    std::string level;
    std::string text;
    std::optional<std::string> url;  // console_url of the harvest
    std::uint64_t seq = 0;           // the tab's own numbering, from 1
    std::uint64_t timestamp_ms = 0;
    friend bool operator==(const CapturedConsoleEntry&, const CapturedConsoleEntry&) = default;
};

// Appends the entries at the back, each numbered one more than the tab's last
// (saturating), stamped `now_ms` when the page gave no time; beyond
// kMaxCapturedConsoleEntries the oldest go.
void append_console_entries(std::string_view tab, std::span<const PageConsoleEntry> entries,
                            const std::optional<std::string>& url, std::uint64_t now_ms);

// Copies of the tab's entries, oldest first, whose seq is above `after` (all
// when none) and whose level equals one of `levels` byte for byte (all when
// empty). The store is not changed.
std::vector<CapturedConsoleEntry> select_console_entries(std::string_view tab, std::optional<std::uint64_t> after,
                                                         std::span<const std::string> levels);

// Removes the tab's entry; false when there was none.
bool remove_console_capture(std::string_view tab);

}  // namespace orvane::browser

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
    // The first ref number the host gave the document when it installed the
    // page script there; 0 for a document recorded from its own word alone.
    std::uint64_t ref_start = 0;
    friend bool operator==(const PageDocument&, const PageDocument&) = default;
};

// Records a document of the tab: a known generation keeps the larger count; a
// new one goes to the back, and the oldest beyond kMaxRecordedDocuments is
// dropped.
void record_page_document(std::string_view tab, std::string_view generation, std::uint64_t refs_issued);

// One more than the largest refs_issued ever recorded for the tab, or the
// largest ref start it installed a document with (1 when none), even when
// those documents were pushed out since; saturates at kMaxRefsIssued + 1.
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

// ---- ref ranges the host decides -----------------------------------------
// The host, not the page, decides which ref numbers a document may issue: the
// range starts at the ref start it installed the script with and holds at
// most kRefsPerDocument numbers. The start reaches the script as its argument,
// never through the page's window; an instance of the page's own that answers
// below its start or claims more (refs_issued near 2^53) is caught here, so it
// can neither reuse an earlier document's refs nor use up the numbers of the
// tab's later documents.
inline constexpr std::uint64_t kRefsPerDocument = std::uint64_t{1} << 32;

// The ref start for a document the host is about to install the page script
// in: next_ref_start, unless fewer than kRefsPerDocument numbers are left
// below kMaxRefsIssued. Then the tab's numbering begins again at 1 and its
// recorded documents are forgotten, so a page that drove the tab's numbers to
// their end (kRefsPerDocument at a time) cannot stop refs for the tab's later
// documents.
std::uint64_t claim_ref_start(std::string_view tab);

// Records a document the host has just installed the page script in, with
// nothing issued yet (refs_issued = ref_start - 1). A generation already
// recorded keeps its record.
void record_installed_document(std::string_view tab, std::string_view generation, std::uint64_t ref_start);

// Whether the host installed the page script in the tab's document
// `generation` (record_installed_document): an answer from any other
// generation is the page's word, and the runner installs its own instance.
bool installed_page_document(std::string_view tab, std::string_view generation);

enum class DocumentRefsCheck : std::uint8_t {
    Recorded,     // within the document's range: its count is raised
    OutOfRange,   // the document answered outside its range: nothing recorded
    NotInstalled, // the host never installed this generation in the tab: nothing recorded
};
// Checks a document's refs_issued against the range the host gave it.
DocumentRefsCheck check_document_refs(std::string_view tab, std::string_view generation, std::uint64_t refs_issued);

// The generation of the recorded, host-installed document whose range holds
// `ref` ("e" and a number) and which issued it; none otherwise.
std::optional<std::string> ref_owner_document(std::string_view tab, std::string_view ref);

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

// The longest console text kept, in code points; a longer one is cut there
// and ends in "\u2026". The page cuts as well, but the page is not trusted.
inline constexpr std::size_t kMaxConsoleTextChars = 4000;

// Appends the entries at the back, each numbered one more than the tab's last
// (saturating), its text cut to kMaxConsoleTextChars, stamped `now_ms` when
// the page gave no time; beyond kMaxCapturedConsoleEntries the oldest go and
// count as dropped.
void append_console_entries(std::string_view tab, std::span<const PageConsoleEntry> entries,
                            const std::optional<std::string>& url, std::uint64_t now_ms);

// Takes in one answer's console batch from the document `generation`: the
// page's own drop count `page_dropped` adds to the tab's dropped count what
// it grew by since that document's last batch (all of it for another
// document), then the entries are appended as above.
void harvest_console_batch(std::string_view tab, std::string_view generation, std::uint64_t page_dropped,
                           std::span<const PageConsoleEntry> entries, const std::optional<std::string>& url,
                           std::uint64_t now_ms);

// select_console_entries together with the tab's entries lost for good and
// the seq of its newest entry (0 and 0 for a tab without a record), read
// under one lock.
struct ConsoleSelection {
    std::vector<CapturedConsoleEntry> entries;
    std::uint64_t dropped = 0;
    std::uint64_t last_seq = 0;
};
ConsoleSelection read_console_capture(std::string_view tab, std::optional<std::uint64_t> after,
                                      std::span<const std::string> levels);

// Copies of the tab's entries, oldest first, whose seq is above `after` (all
// when none) and whose level equals one of `levels` byte for byte (all when
// empty). The store is not changed.
std::vector<CapturedConsoleEntry> select_console_entries(std::string_view tab, std::optional<std::uint64_t> after,
                                                         std::span<const std::string> levels);

// Empties the tab's entries and its dropped count; the numbering and the
// last document's page-side count stay, so a later seq follows the last one.
void clear_console_capture(std::string_view tab);

// Removes the tab's entry; false when there was none.
bool remove_console_capture(std::string_view tab);

}  // namespace orvane::browser

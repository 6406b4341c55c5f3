#include "orvane/browser/page_registries.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/hook_slot.h"
#include "orvane/browser/tabs.h"
#include "../process_state.h"

namespace orvane::browser {
namespace {

using detail::ConsoleCapture;

std::optional<std::uint64_t> ref_number(std::string_view ref) {
    if (ref.size() < 2 || ref.front() != 'e') return std::nullopt;
    std::uint64_t n = 0;
    const auto* end = ref.data() + ref.size();
    auto [ptr, ec] = std::from_chars(ref.data() + 1, end, n);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

// The first kMaxConsoleTextChars code points and "\u2026", or the text whole.
std::string cut_console_text(std::string text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (chars++ == kMaxConsoleTextChars) {
            text.resize(i);
            text += "\u2026";
            return text;
        }
    }
    return text;
}

void append_locked(ConsoleCapture& capture, std::span<const PageConsoleEntry> entries,
                   const std::optional<std::string>& url, std::uint64_t now_ms) {
    for (const auto& entry : entries) {
        if (capture.last_seq < UINT64_MAX) ++capture.last_seq;
        capture.entries.push_back(
            {entry.level, cut_console_text(entry.text), url, capture.last_seq, entry.timestamp_ms.value_or(now_ms)});
        if (capture.entries.size() > kMaxCapturedConsoleEntries) {
            capture.entries.pop_front();
            if (capture.dropped < UINT64_MAX) ++capture.dropped;
        }
    }
}

PageDocument* find_document(std::vector<PageDocument>& documents, std::string_view generation) {
    auto it = std::find_if(documents.begin(), documents.end(),
                           [&](const PageDocument& d) { return d.generation == generation; });
    return it == documents.end() ? nullptr : &*it;
}

}  // namespace

std::string tab_registry_key(std::string_view text) {
    if (auto id = parse_tab_id(text)) return *id;
    return std::string(text);
}

// Counts are capped when recorded, so the sum cannot wrap.
void raise_next_ref(detail::TabDocumentRefs& refs, std::uint64_t refs_issued) {
    refs.next_ref = std::max(refs.next_ref, std::min(refs_issued, kMaxRefsIssued) + 1);
}

void record_page_document(std::string_view tab, std::string_view generation, std::uint64_t refs_issued) {
    refs_issued = std::min(refs_issued, kMaxRefsIssued);
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto& refs = (*entries)[tab_registry_key(tab)];
    raise_next_ref(refs, refs_issued);
    if (auto* known = find_document(refs.documents, generation)) {
        known->refs_issued = std::max(known->refs_issued, refs_issued);
        return;
    }
    refs.documents.push_back({std::string(generation), refs_issued});
    if (refs.documents.size() > kMaxRecordedDocuments) refs.documents.erase(refs.documents.begin());
}

std::uint64_t next_ref_start(std::string_view tab) {
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    return it == entries->end() ? 1 : it->second.next_ref;
}

std::uint64_t claim_ref_start(std::string_view tab) {
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    if (it == entries->end()) return 1;
    auto& refs = it->second;
    if (refs.next_ref <= kMaxRefsIssued + 1 - kRefsPerDocument) return refs.next_ref;
    // Only a page that claimed full ranges document after document gets here.
    // The forgotten documents' refs then read as unknown, not as "navigated":
    // a lesser harm than a tab that can no longer be driven.
    refs.documents.clear();
    refs.next_ref = 1;
    return 1;
}

std::vector<PageDocument> recorded_page_documents(std::string_view tab) {
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    return it == entries->end() ? std::vector<PageDocument>{} : it->second.documents;
}

bool ref_of_other_document(std::string_view tab, std::string_view generation, std::string_view ref) {
    const auto n = ref_number(ref);
    if (!n || *n == 0) return false;
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    if (it == entries->end()) return false;
    // A tab's documents number their refs one after another, so a number at or
    // below another document's count was issued by that document or an earlier one.
    // With a range from the host, the number must lie inside it.
    return std::any_of(it->second.documents.begin(), it->second.documents.end(), [&](const PageDocument& d) {
        return d.generation != generation && *n <= d.refs_issued && *n >= d.ref_start;
    });
}

void record_installed_document(std::string_view tab, std::string_view generation, std::uint64_t ref_start) {
    ref_start = std::clamp<std::uint64_t>(ref_start, 1, kMaxRefsIssued + 1);
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto& refs = (*entries)[tab_registry_key(tab)];
    raise_next_ref(refs, ref_start - 1);
    if (find_document(refs.documents, generation) != nullptr) return;
    refs.documents.push_back({std::string(generation), ref_start - 1, ref_start});
    if (refs.documents.size() > kMaxRecordedDocuments) refs.documents.erase(refs.documents.begin());
}

bool installed_page_document(std::string_view tab, std::string_view generation) {
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    if (it == entries->end()) return false;
    const auto* document = find_document(it->second.documents, generation);
    return document != nullptr && document->ref_start != 0;
}

DocumentRefsCheck check_document_refs(std::string_view tab, std::string_view generation, std::uint64_t refs_issued) {
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    if (it == entries->end()) return DocumentRefsCheck::NotInstalled;
    auto* document = find_document(it->second.documents, generation);
    if (document == nullptr || document->ref_start == 0) return DocumentRefsCheck::NotInstalled;
    const std::uint64_t first = document->ref_start - 1;  // nothing issued yet
    const std::uint64_t last = std::min(kMaxRefsIssued, first + kRefsPerDocument);
    if (refs_issued < first || refs_issued > last) return DocumentRefsCheck::OutOfRange;
    document->refs_issued = std::max(document->refs_issued, refs_issued);
    raise_next_ref(it->second, refs_issued);
    return DocumentRefsCheck::Recorded;
}

std::optional<std::string> ref_owner_document(std::string_view tab, std::string_view ref) {
    const auto n = ref_number(ref);
    if (!n || *n == 0) return std::nullopt;
    const detail::StateRef held;
    auto entries = held->document_refs.lock();
    auto it = entries->find(tab_registry_key(tab));
    if (it == entries->end()) return std::nullopt;
    for (const auto& d : it->second.documents)
        if (d.ref_start != 0 && *n >= d.ref_start && *n <= d.refs_issued) return d.generation;
    return std::nullopt;
}

void reword_stale_ref(std::string_view tab, std::string_view generation, BrowserActionError& error) {
    if (error.kind != "stale_ref") return;
    const auto* reason = error.detail("reason");
    const auto* ref = error.detail("ref");
    if (reason == nullptr || *reason != "\"unknown\"" || ref == nullptr) return;
    auto ref_text = nlohmann::json::parse(*ref, nullptr, false);
    if (!ref_text.is_string()) return;
    const auto name = ref_text.get<std::string>();
    if (!ref_of_other_document(tab, generation, name)) return;
    error.message = fmt::format("ref {} belongs to a previous document; the page navigated, take a new snapshot", name);
    for (auto& d : error.details)
        if (d.name == "reason") d.value_json = "\"navigated\"";
}

bool remove_document_refs(std::string_view tab) { return detail::StateRef()->document_refs.lock()->erase(tab_registry_key(tab)) > 0; }

void append_console_entries(std::string_view tab, std::span<const PageConsoleEntry> entries,
                            const std::optional<std::string>& url, std::uint64_t now_ms) {
    if (entries.empty()) return;
    const detail::StateRef held;
    auto captures = held->console_captures.lock();
    append_locked((*captures)[tab_registry_key(tab)], entries, url, now_ms);
}

void harvest_console_batch(std::string_view tab, std::string_view generation, std::uint64_t page_dropped,
                           std::span<const PageConsoleEntry> entries, const std::optional<std::string>& url,
                           std::uint64_t now_ms) {
    const detail::StateRef held;
    auto captures = held->console_captures.lock();
    auto& capture = (*captures)[tab_registry_key(tab)];
    const bool same_document = capture.generation && *capture.generation == generation;
    const std::uint64_t lost = same_document ? (page_dropped > capture.page_dropped ? page_dropped - capture.page_dropped : 0)
                                             : page_dropped;
    capture.dropped = lost > UINT64_MAX - capture.dropped ? UINT64_MAX : capture.dropped + lost;
    capture.generation = std::string(generation);
    capture.page_dropped = page_dropped;
    append_locked(capture, entries, url, now_ms);
}

ConsoleSelection read_console_capture(std::string_view tab, std::optional<std::uint64_t> after,
                                      std::span<const std::string> levels) {
    ConsoleSelection out;
    const detail::StateRef held;
    auto captures = held->console_captures.lock();
    auto it = captures->find(tab_registry_key(tab));
    if (it == captures->end()) return out;
    for (const auto& entry : it->second.entries) {
        if (after && entry.seq <= *after) continue;
        if (!levels.empty() && std::find(levels.begin(), levels.end(), entry.level) == levels.end()) continue;
        out.entries.push_back(entry);
    }
    out.dropped = it->second.dropped;
    out.last_seq = it->second.last_seq;
    return out;
}

std::vector<CapturedConsoleEntry> select_console_entries(std::string_view tab, std::optional<std::uint64_t> after,
                                                         std::span<const std::string> levels) {
    return read_console_capture(tab, after, levels).entries;
}

void clear_console_capture(std::string_view tab) {
    const detail::StateRef held;
    auto captures = held->console_captures.lock();
    if (auto it = captures->find(tab_registry_key(tab)); it != captures->end()) {
        it->second.entries.clear();
        it->second.dropped = 0;
    }
}

bool remove_console_capture(std::string_view tab) { return detail::StateRef()->console_captures.lock()->erase(tab_registry_key(tab)) > 0; }


}  // namespace orvane::browser

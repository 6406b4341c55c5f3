// The clipboard's text in the process, offered to the display when there is one.
#include <ostrel/winsys/clipboard.h>

#include <glib.h>

#include <mutex>

#include "state.h"

namespace ostrel::winsys {
namespace {

// Keeps texts reaching the display in the order they were put on the
// clipboard. Never taken by the presenter's thread, so waiting for it while
// holding this cannot deadlock.
std::mutex& offer_order() {
    static std::mutex m;
    return m;
}

}  // namespace

using detail::sys;

std::expected<void, Error> set_clipboard_text(std::string text) {
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::unexpected(Error::InvalidArgument);
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard order(offer_order());
    std::uint64_t serial;
    ClipboardOffer offer;
    {
        std::lock_guard lock(sys().mutex);
        serial = ++sys().clipboard_serial;
        // Kept before the display has it: a loss reported meanwhile must find it.
        sys().clipboard = shared;
        offer = sys().clipboard_offer;
    }
    if (!offer) return {};
    auto offered = offer(shared, serial);
    if (!offered) {
        std::lock_guard lock(sys().mutex);
        if (sys().clipboard_serial == serial) sys().clipboard = nullptr;
    }
    return offered;
}

std::optional<std::string> clipboard_text() {
    std::lock_guard lock(sys().mutex);
    if (!sys().clipboard) return std::nullopt;
    return *sys().clipboard;
}

std::expected<std::string, Error> read_clipboard_text() {
    decltype(sys().clipboard_reader) reader;
    {
        std::lock_guard lock(sys().mutex);
        if (sys().clipboard) return *sys().clipboard;
        reader = sys().clipboard_reader;
    }
    if (!reader) return std::unexpected(Error::ClipboardUnavailable);
    auto text = (*reader)(kClipboardReadWait, kClipboardReadCap);
    if (!text) return text;
    if (text->size() > kClipboardReadCap || !g_utf8_validate_len(text->data(), text->size(), nullptr))
        return std::unexpected(Error::ClipboardUnavailable);
    return text;
}

void set_clipboard_reader(ClipboardReader reader) {
    std::lock_guard lock(sys().mutex);
    sys().clipboard_reader = reader ? std::make_shared<const ClipboardReader>(std::move(reader)) : nullptr;
}

void set_clipboard_offer(ClipboardOffer offer) {
    // Waits for an offer being made: its owner may go once this returns.
    std::lock_guard order(offer_order());
    std::lock_guard lock(sys().mutex);
    sys().clipboard_offer = std::move(offer);
}

void clipboard_lost(std::uint64_t serial) {
    std::lock_guard lock(sys().mutex);
    if (sys().clipboard_serial == serial) sys().clipboard = nullptr;
}

std::expected<void, Error> set_primary_selection_text(std::string text) {
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::unexpected(Error::InvalidArgument);
    auto shared = std::make_shared<const std::string>(std::move(text));
    // Offers are made in serial order, as for the clipboard.
    std::lock_guard order(offer_order());
    std::uint64_t serial;
    decltype(sys().primary_offer) offer;
    {
        std::lock_guard lock(sys().mutex);
        serial = ++sys().primary_serial;
        sys().primary = shared;
        offer = sys().primary_offer;
    }
    if (offer) offer(std::move(shared), serial);
    return {};
}

std::optional<std::string> primary_selection_text() {
    std::lock_guard lock(sys().mutex);
    if (!sys().primary) return std::nullopt;
    return *sys().primary;
}

void set_primary_selection_offer(PrimarySelectionOffer offer) {
    std::lock_guard order(offer_order());
    std::lock_guard lock(sys().mutex);
    sys().primary_offer = std::move(offer);
}

void primary_selection_lost(std::uint64_t serial) {
    std::lock_guard lock(sys().mutex);
    if (sys().primary_serial == serial) sys().primary = nullptr;
}

}  // namespace ostrel::winsys

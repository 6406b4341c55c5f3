#pragma once
// Where each row of a host window's expanded sidebar was last painted, by
// chrome key ("surface:" + surface id for a surface row). The painter
// records a window's rows on every paint; an inline editor placed over a
// row reads its rectangle here.
//
// Threads: any thread; the rows are a record of the window's HostWindow
// (window_host.h) and go with the window.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <ostrel/winsys/types.h>

#include "orvane/windows/chrome/sidebar_model.h"

namespace orvane::windows::chrome {

using SidebarRowRects = std::map<std::string, ::ostrel::winsys::Rect, std::less<>>;

// The rows of an expanded side sidebar that show between the list's top and
// `visible_bottom` (the group row under its main tab id, then the list's
// rows); none for a collapsed sidebar or a bottom bar, whose rows carry no
// title to edit in place.
SidebarRowRects sidebar_row_rects(const ::ostrel::winsys::Rect& sidebar, const SidebarModel& model,
                                  std::int32_t scroll, std::int32_t visible_bottom);

// Replaces the window's rows (an empty map forgets the window).
void record_sidebar_rows(::ostrel::winsys::Hwnd window, SidebarRowRects rows);
std::optional<::ostrel::winsys::Rect> sidebar_row_rect(::ostrel::winsys::Hwnd window, std::string_view key);

}  // namespace orvane::windows::chrome

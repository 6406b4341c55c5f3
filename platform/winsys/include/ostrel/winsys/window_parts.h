#pragma once
// Windows that stand in for a part of their owner window: a menu bar drawn
// above its client area, the picture of a page's popup from the browser. A
// list of the program's windows, as a person counts them, leaves them out.
#include <cstdint>

#include <ostrel/winsys/types.h>

namespace ostrel::winsys {

// A class style (beside CS_*): every window of the class is part of its owner.
inline constexpr std::uint32_t CS_PARTOFOWNER = 0x10000000;

bool is_part_of_owner(Hwnd hwnd);

}  // namespace ostrel::winsys

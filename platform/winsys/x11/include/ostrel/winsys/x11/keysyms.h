#pragma once
// X keysyms (protocol values) and our virtual keys, both ways, US layout.
#include <cstdint>

namespace ostrel::winsys::x11 {

// The virtual key of a keysym; 0 for none. Letters give their capital's key.
std::uint32_t vk_for_keysym(std::uint32_t keysym);
// The keysym a virtual key types unshifted (a letter's small one); 0 for none.
std::uint32_t keysym_for_vk(std::uint32_t vk);

}  // namespace ostrel::winsys::x11

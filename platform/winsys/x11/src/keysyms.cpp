/*
 * Translates X keysyms to virtual-key codes and back: letters, digits and F1 to F12 by arithmetic,
 * the rest by one table searched in both directions, with 0 for no match.
 */
#include <ostrel/winsys/x11/keysyms.h>

#include <ostrel/winsys/constants.h>

namespace ostrel::winsys::x11 {

namespace {

struct Row {
    std::uint32_t keysym, vk;
};
// The order matters where two keysyms share a code: the first row is the one keysym_for_vk
// returns.
constexpr Row rows[] = {
        {0x0020, VK_SPACE},  {0xFF0D, VK_RETURN}, {0xFF1B, VK_ESCAPE},   {0xFF08, VK_BACK},     {0xFF09, VK_TAB},
        {0xFF51, VK_LEFT},   {0xFF52, VK_UP},     {0xFF53, VK_RIGHT},    {0xFF54, VK_DOWN},     {0xFF50, VK_HOME},
        {0xFF57, VK_END},    {0xFF55, VK_PRIOR},  {0xFF56, VK_NEXT},     {0xFFFF, VK_DELETE},   {0xFFE1, VK_SHIFT},
        {0xFFE2, VK_SHIFT},  {0xFFE3, VK_CONTROL}, {0xFFE4, VK_CONTROL}, {0xFFE9, VK_MENU},     {0xFFEA, VK_MENU},
        {0xFFE5, VK_CAPITAL}, {0xFFEB, VK_LWIN},  {0x003B, VK_OEM_1},    {0x003D, VK_OEM_PLUS}, {0x002C, VK_OEM_COMMA},
        {0x002D, VK_OEM_MINUS}, {0x002E, VK_OEM_PERIOD}, {0x002F, VK_OEM_2}, {0x0060, VK_OEM_3}, {0x005B, VK_OEM_4},
        {0x005C, VK_OEM_5},  {0x005D, VK_OEM_6},  {0x0027, VK_OEM_7},
};

}  // namespace

std::uint32_t vk_for_keysym(std::uint32_t ks) {
    // Virtual keys have no case: 'a' and 'A' both give 'A', and keysym_for_vk turns that into 'a'.
    if (ks >= 'a' && ks <= 'z') return ks - 'a' + 'A';
    if (ks >= 'A' && ks <= 'Z') return ks;
    if (ks >= '0' && ks <= '9') return ks;
    // The function keys run in step in both sets: 0xFFC0 is 2 past the first, so it gives VK_F3.
    if (ks >= 0xFFBE && ks <= 0xFFC9) return VK_F1 + (ks - 0xFFBE);
    for (const auto& r : rows)
        if (r.keysym == ks) return r.vk;
    return 0;
}

std::uint32_t keysym_for_vk(std::uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= VK_F1 && vk <= VK_F12) return 0xFFBE + (vk - VK_F1);
    for (const auto& r : rows)
        if (r.vk == vk) return r.keysym;  // the left one of a pair comes first
    return 0;
}

}  // namespace ostrel::winsys::x11

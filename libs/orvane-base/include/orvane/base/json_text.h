#pragma once
// Texts shared by the JSON errors and by debug renderings.
#include <string>
#include <string_view>

namespace orvane::json {

// A double-quoted literal: \" \\ \n \r \t \0 escaped, other control, format,
// separator, private-use, unassigned and combining code points as \u{hex};
// everything else as itself.
std::string debug_quote(std::string_view text);

// A floating point value as the error texts show it: shortest round-trip digits,
// plain decimal (integral values with ".0") for exponents -5..15, else scientific
// ("1e+16", "1e-6").
std::string format_float(double v);

}  // namespace orvane::json

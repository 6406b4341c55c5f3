#pragma once
// The user's default locale name, read from the POSIX locale variables.
#include <string>

#include "ostrel/pal/environment.h"

namespace ostrel::pal {

// The user's locale as a BCP 47 tag text.
//
// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides;
// the later ones are not looked at even when the deciding value is unusable.
// From that value the ".codeset" and "@modifier" parts are dropped and "_"
// becomes "-": "en_US.UTF-8" gives "en-US", "de_DE@euro" gives "de-DE".
// Gives "en-US" when none is set, for "C" and "POSIX" (with or without a
// codeset, as in "C.UTF-8"), and for a value that is no locale name (each
// subtag must be 1 to 8 ASCII letters or digits, the first letters only).
//
// Never fails. Thread safety as for `env`; the overload without one reads the
// process environment.
std::string user_locale_name(const EnvLookup& env);
std::string user_locale_name();

}  // namespace ostrel::pal

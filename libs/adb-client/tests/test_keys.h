#pragma once
// Two RSA-2048 keys made once per test process (generation is slow).
#include "ostrel/adb/key.h"

namespace ostrel::adb::testing_keys {

inline const RsaKey& first() {
    static const RsaKey key = RsaKey::generate().value();
    return key;
}

inline const RsaKey& second() {
    static const RsaKey key = RsaKey::generate().value();
    return key;
}

}  // namespace ostrel::adb::testing_keys

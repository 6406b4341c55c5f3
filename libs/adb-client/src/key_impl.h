#pragma once
// The OpenSSL key behind RsaKey, for the library's sources and its test support.
#include <openssl/evp.h>

#include "ostrel/adb/key.h"

namespace ostrel::adb {

struct RsaKey::Impl {
    EVP_PKEY* pkey = nullptr;
    explicit Impl(EVP_PKEY* key) : pkey(key) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { EVP_PKEY_free(pkey); }
};

}  // namespace ostrel::adb

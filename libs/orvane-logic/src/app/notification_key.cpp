/*
 * Derives the owner that a caller's notifications belong to, and from owner and id the key that
 * keeps two apps' equal ids apart.
 */
#include "app/notification_key.h"

#include <array>

#include <openssl/evp.h>

namespace orvane::logic {

std::optional<std::string> notification_owner(const ovapp::bridge::HostCallContext& caller) {
    const auto* app = std::get_if<ovapp::bridge::AppCaller>(&caller);
    if (!app || app->role == ovapp::bridge::AppSessionRole::ControlApp || !app->app_id) return std::nullopt;
    return *app->app_id;
}

std::string notification_key(const std::optional<std::string>& owner, std::string_view id) {
    if (!owner) return std::string(id);
    // The 20 counts the final NUL after 19 visible characters; a view made without it would stop
    // short and alter the hash.
    static constexpr std::string_view kDomain{"orvane.attention.v1\0", 20};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const unsigned char zero = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, kDomain.data(), kDomain.size());
    EVP_DigestUpdate(ctx, owner->data(), owner->size());
    // This separator keeps owner "ab" with id "c" from hashing like "a" with "bc".
    EVP_DigestUpdate(ctx, &zero, 1);
    EVP_DigestUpdate(ctx, id.data(), id.size());
    EVP_DigestFinal_ex(ctx, digest.data(), &length);
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key = "ovapp-";
    // 20 bytes give 40 digits, so a guest key has 46 characters.
    for (std::size_t i = 0; i < 20; ++i) {
        key.push_back(kHex[digest[i] >> 4]);
        key.push_back(kHex[digest[i] & 15]);
    }
    return key;
}

}  // namespace orvane::logic

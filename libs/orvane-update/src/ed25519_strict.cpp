#include "ed25519_strict.h"

#include <array>
#include <memory>
#include <new>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace orvane::update::ed25519 {
namespace {

struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

Bn new_bn() {
    Bn b(BN_new());
    if (!b) throw std::bad_alloc();
    return b;
}

void check(int ok) {
    if (ok != 1) throw std::bad_alloc();
}

// Arithmetic modulo p = 2^255 - 19 on one BN_CTX; not shared between threads.
class Field {
public:
    Field() : ctx_(BN_CTX_new()) {
        if (!ctx_) throw std::bad_alloc();
        p_ = new_bn();
        check(BN_set_word(p_.get(), 1));
        check(BN_lshift(p_.get(), p_.get(), 255));
        check(BN_sub_word(p_.get(), 19));
        // d = -121665 / 121666
        Bn num = from_word(121665);
        check(BN_sub(num.get(), p_.get(), num.get()));
        d_ = mul(num.get(), inverse(from_word(121666).get()).get());
        // sqrt(-1) = 2^((p - 1) / 4)
        Bn e = copy(p_.get());
        check(BN_sub_word(e.get(), 1));
        check(BN_rshift(e.get(), e.get(), 2));
        sqrt_m1_ = pow(from_word(2).get(), e.get());
        // exponent (p + 3) / 8 of the square-root candidate
        sqrt_exp_ = copy(p_.get());
        check(BN_add_word(sqrt_exp_.get(), 3));
        check(BN_rshift(sqrt_exp_.get(), sqrt_exp_.get(), 3));
    }

    const BIGNUM* p() const { return p_.get(); }
    const BIGNUM* d() const { return d_.get(); }
    const BIGNUM* sqrt_m1() const { return sqrt_m1_.get(); }
    const BIGNUM* sqrt_exp() const { return sqrt_exp_.get(); }

    Bn from_word(BN_ULONG w) {
        Bn b = new_bn();
        check(BN_set_word(b.get(), w));
        return b;
    }
    Bn copy(const BIGNUM* a) {
        Bn b(BN_dup(a));
        if (!b) throw std::bad_alloc();
        return b;
    }
    Bn add(const BIGNUM* a, const BIGNUM* b) {
        Bn r = new_bn();
        check(BN_mod_add(r.get(), a, b, p_.get(), ctx_.get()));
        return r;
    }
    Bn sub(const BIGNUM* a, const BIGNUM* b) {
        Bn r = new_bn();
        check(BN_mod_sub(r.get(), a, b, p_.get(), ctx_.get()));
        return r;
    }
    Bn mul(const BIGNUM* a, const BIGNUM* b) {
        Bn r = new_bn();
        check(BN_mod_mul(r.get(), a, b, p_.get(), ctx_.get()));
        return r;
    }
    Bn pow(const BIGNUM* a, const BIGNUM* e) {
        Bn r = new_bn();
        check(BN_mod_exp(r.get(), a, e, p_.get(), ctx_.get()));
        return r;
    }
    // Every denominator here is non-zero: d is not a square modulo p.
    Bn inverse(const BIGNUM* a) {
        Bn r = new_bn();
        if (BN_mod_inverse(r.get(), a, p_.get(), ctx_.get()) == nullptr) throw std::bad_alloc();
        return r;
    }

private:
    BnCtx ctx_;
    Bn p_, d_, sqrt_m1_, sqrt_exp_;
};

struct Point {
    Bn x, y;
};

// 2P on -x^2 + y^2 = 1 + d x^2 y^2 (the complete affine formula).
Point double_point(Field& f, const Point& pt) {
    Bn xx = f.mul(pt.x.get(), pt.x.get());
    Bn yy = f.mul(pt.y.get(), pt.y.get());
    Bn dxxyy = f.mul(f.d(), f.mul(xx.get(), yy.get()).get());
    Bn one = f.from_word(1);
    Bn xy = f.mul(pt.x.get(), pt.y.get());
    Bn x3 = f.mul(f.add(xy.get(), xy.get()).get(), f.inverse(f.add(one.get(), dxxyy.get()).get()).get());
    Bn y3 = f.mul(f.add(yy.get(), xx.get()).get(), f.inverse(f.sub(one.get(), dxxyy.get()).get()).get());
    return Point{std::move(x3), std::move(y3)};
}

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

bool openssl_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::string_view to_string(PointError error) {
    switch (error) {
        case PointError::NonCanonical: return "non-canonical point encoding";
        case PointError::NotOnCurve: return "not a point on the curve";
    }
    return {};
}

std::expected<PointInfo, PointError> decode_point(std::span<const std::uint8_t, 32> encoding) {
    Field f;
    std::array<std::uint8_t, 32> y_bytes;
    std::copy(encoding.begin(), encoding.end(), y_bytes.begin());
    const bool sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7f;
    Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
    if (!y) throw std::bad_alloc();
    if (BN_cmp(y.get(), f.p()) >= 0) return std::unexpected(PointError::NonCanonical);

    // x^2 = (y^2 - 1) / (d y^2 + 1)
    Bn one = f.from_word(1);
    Bn yy = f.mul(y.get(), y.get());
    Bn u = f.sub(yy.get(), one.get());
    Bn v = f.add(f.mul(f.d(), yy.get()).get(), one.get());
    Bn xx = f.mul(u.get(), f.inverse(v.get()).get());

    Bn x;
    if (BN_is_zero(xx.get())) {
        // x = 0 has one encoding only: with the sign bit clear.
        if (sign) return std::unexpected(PointError::NonCanonical);
        x = f.from_word(0);
    } else {
        x = f.pow(xx.get(), f.sqrt_exp());
        if (BN_cmp(f.mul(x.get(), x.get()).get(), xx.get()) != 0) x = f.mul(x.get(), f.sqrt_m1());
        if (BN_cmp(f.mul(x.get(), x.get()).get(), xx.get()) != 0) return std::unexpected(PointError::NotOnCurve);
        if ((BN_is_odd(x.get()) != 0) != sign) x = f.sub(f.p(), x.get());
    }

    Point pt{std::move(x), std::move(y)};
    for (int i = 0; i < 3; ++i) pt = double_point(f, pt);
    return PointInfo{BN_is_zero(pt.x.get()) && BN_is_one(pt.y.get())};
}

bool scalar_is_canonical(std::span<const std::uint8_t, 32> s) {
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
    }
    return false;  // s == L
}

bool verify_strict(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message) noexcept {
    try {
        if (!scalar_is_canonical(signature.subspan<32, 32>())) return false;
        auto key = decode_point(public_key);
        if (!key || key->small_order) return false;
        auto r = decode_point(signature.subspan<0, 32>());
        if (!r || r->small_order) return false;
        return openssl_verify(public_key, signature, message);
    } catch (...) {
        return false;
    }
}

}  // namespace orvane::update::ed25519

/*
 * Computes a 64-bit hash of a byte string, choosing one of four routines by length: up to 16, 32
 * or 64 bytes, or longer. Short inputs are covered by loads from both ends that may overlap, which
 * avoids a separate loop for leftover bytes. Nothing is kept between calls, and the unsigned
 * arithmetic wraps by design. Any change to a constant, rotation or order of steps changes the
 * resulting hashes.
 */
#include "reviews/application/city_hash.h"

#include <cstring>
#include <utility>

namespace reviews::application {
namespace {

using U64 = std::uint64_t;

constexpr U64 kPrime0 = 0xc3a5c85c97cb3127ULL;
constexpr U64 kPrime1 = 0xb492b66fbe98f273ULL;
constexpr U64 kPrime2 = 0x9ae16a3b2f90404fULL;
constexpr U64 kPrime3 = 0xc949d7c7509e6557ULL;
constexpr U64 kMul = 0x9ddfea08eb382d69ULL;

// Little-endian loads whatever the host order, so the value is portable.
U64 Load64(char const* p) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    U64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

U64 Load32(char const* p) {
    unsigned char b[4];
    std::memcpy(b, p, 4);
    return static_cast<U64>(b[0]) | static_cast<U64>(b[1]) << 8 | static_cast<U64>(b[2]) << 16 |
           static_cast<U64>(b[3]) << 24;
}

// Zero is handled apart because shifting a 64-bit value by 64 is undefined.
U64 RotateRight(U64 v, int shift) { return shift == 0 ? v : (v >> shift) | (v << (64 - shift)); }

U64 ShiftMix(U64 v) { return v ^ (v >> 47); }

// Folds 128 bits into 64 (the Murmur-inspired step the whole family uses).
U64 Fold(U64 low, U64 high) {
    U64 a = (low ^ high) * kMul;
    a ^= a >> 47;
    U64 b = (high ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
}

U64 Short(char const* s, std::size_t n) {
    if (n > 8) {
        // For 9 to 16 bytes the first and last 8 are read. With n = 10 these are bytes 0-7 and
        // 2-9, so each byte is covered.
        U64 a = Load64(s);
        U64 b = Load64(s + n - 8);
        return Fold(a, RotateRight(b + n, static_cast<int>(n))) ^ b;
    }
    if (n >= 4) {
        U64 a = Load32(s);
        return Fold(n + (a << 3), Load32(s + n - 4));
    }
    if (n > 0) {
        // With 1 to 3 bytes these three picks cover the input: for n = 1 all are byte 0, and for n
        // = 2 they are bytes 0, 1 and 1.
        auto first = static_cast<unsigned char>(s[0]);
        auto middle = static_cast<unsigned char>(s[n >> 1]);
        auto last = static_cast<unsigned char>(s[n - 1]);
        auto y = static_cast<std::uint32_t>(first) + (static_cast<std::uint32_t>(middle) << 8);
        auto z = static_cast<std::uint32_t>(n) + (static_cast<std::uint32_t>(last) << 2);
        return ShiftMix(y * kPrime2 ^ z * kPrime3) * kPrime2;
    }
    return kPrime2;
}

// Expects 17 to 32 bytes, since it reads 16 from each end. For n = 20 the loads start at 0, 8, 4
// and 12.
U64 Medium(char const* s, std::size_t n) {
    U64 a = Load64(s) * kPrime1;
    U64 b = Load64(s + 8);
    U64 c = Load64(s + n - 8) * kPrime2;
    U64 d = Load64(s + n - 16) * kPrime0;
    return Fold(RotateRight(a - b, 43) + RotateRight(c, 30) + d, a + RotateRight(b ^ kPrime3, 20) - c + n);
}

// Expects 33 to 64 bytes. The first half works mainly on the first 32 bytes and the second on the
// last 32, with some loads shared.
U64 Long(char const* s, std::size_t n) {
    U64 z = Load64(s + 24);
    U64 a = Load64(s) + (n + Load64(s + n - 16)) * kPrime0;
    U64 b = RotateRight(a + z, 52);
    U64 c = RotateRight(a, 37);
    a += Load64(s + 8);
    c += RotateRight(a, 7);
    a += Load64(s + 16);
    U64 const vf = a + z;
    U64 const vs = b + RotateRight(a, 31) + c;
    a = Load64(s + 16) + Load64(s + n - 32);
    z = Load64(s + n - 8);
    b = RotateRight(a + z, 52);
    c = RotateRight(a, 37);
    a += Load64(s + n - 24);
    c += RotateRight(a, 7);
    a += Load64(s + n - 16);
    U64 const wf = a + z;
    U64 const ws = b + RotateRight(a, 31) + c;
    U64 const r = ShiftMix((vf + ws) * kPrime2 + (wf + vs) * kPrime0);
    return ShiftMix(r * kPrime0 + vs) * kPrime2;
}

// Mixes 32 bytes into a pair of running values. c keeps a as it was after the first word, before
// the next two are added.
std::pair<U64, U64> Mix32(char const* s, U64 a, U64 b) {
    U64 const w = Load64(s), x = Load64(s + 8), y = Load64(s + 16), z = Load64(s + 24);
    a += w;
    b = RotateRight(b + a + z, 21);
    U64 const c = a;
    a += x;
    a += y;
    b += RotateRight(a, 44);
    return {a + z, b + c};
}

}  // namespace

std::uint64_t CityHash64(std::string_view bytes) {
    char const* s = bytes.data();
    std::size_t n = bytes.size();
    if (n <= 16) return Short(s, n);
    if (n <= 32) return Medium(s, n);
    if (n <= 64) return Long(s, n);

    // Past 64 bytes the tail is hashed first, then every whole 64-byte block
    // from the start, keeping 56 bytes of state.
    U64 x = Load64(s);
    U64 y = Load64(s + n - 16) ^ kPrime1;
    U64 z = Load64(s + n - 56) ^ kPrime0;
    auto v = Mix32(s + n - 64, n, y);
    auto w = Mix32(s + n - 32, n * kPrime1, kPrime0);
    z += ShiftMix(v.second) * kPrime1;
    x = RotateRight(z + x, 39) * kPrime1;
    y = RotateRight(y, 33) * kPrime1;

    // Rounds n - 1 down to a multiple of 64, giving 64 for n = 65 or 128 and 128 for n = 129. At
    // an exact multiple the last block is left to the tail loads above. The result is at least 64
    // here, so the loop may test at its end.
    std::size_t left = (n - 1) & ~static_cast<std::size_t>(63);
    do {
        x = RotateRight(x + y + v.first + Load64(s + 16), 37) * kPrime1;
        y = RotateRight(y + v.second + Load64(s + 48), 42) * kPrime1;
        x ^= w.second;
        y ^= v.first;
        z = RotateRight(z ^ w.first, 33);
        // v must be updated before w, because it still needs the old w.first.
        v = Mix32(s, v.second * kPrime1, x + w.first);
        w = Mix32(s + 32, z + w.second, y);
        std::swap(z, x);
        s += 64;
        left -= 64;
    } while (left != 0);
    return Fold(Fold(v.first, w.first) + ShiftMix(y) * kPrime1 + z, Fold(v.second, w.second) + x);
}

}  // namespace reviews::application

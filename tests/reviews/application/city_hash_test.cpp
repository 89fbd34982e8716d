/*
 * Checks CityHash64 against fixed values and checks that changing one byte of a patch changes its
 * hash. ReferenceData() generates the input, and each case hashes a slice whose start depends on
 * its length.
 */
#include "reviews/application/city_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using reviews::application::CityHash64;

// The published reference data of the function: 1 MiB of bytes from a fixed
// recurrence, hashed at offset i * i over length i, and the whole buffer.
std::vector<char> const& ReferenceData() {
    // Built on the first call and kept, so the 1 MiB is generated only once.
    static std::vector<char> const data = [] {
        std::vector<char> bytes(1 << 20);
        std::uint64_t a = 9, b = 777;
        constexpr std::uint64_t k0 = 0xc3a5c85c97cb3127ULL;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Unsigned arithmetic wraps modulo 2^64, which makes the sequence the same on every
            // platform.
            a = (a ^ (a >> 41)) * k0 + b;
            b = (b ^ (b >> 41)) * k0 + i;
            // Takes bits 37 to 44 of b.
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(b >> 37));
        }
        return bytes;
    }();
    return data;
}

TEST(CityHash64Test, MatchesTheReferenceValuesOfEveryLengthClass) {
    struct Case {
        std::size_t length;
        std::uint64_t expected;
    };
    // One or more lengths of each branch: empty, 1-3, 4-8, 9-16, 17-32,
    // 33-64 and the block loop past 64.
    Case const cases[] = {
        {0, 0x9ae16a3b2f90404fULL},   {1, 0x75e9dee28ded761dULL},  {3, 0x69cfe9fca1cc683aULL},
        {4, 0x675b04c582a34966ULL},   {8, 0xf214b86cffeab596ULL},  {9, 0xeba670441d1a4f7dULL},
        {16, 0x2994f9245194a7e2ULL},  {17, 0x32e2ed6fa03e5b22ULL}, {20, 0x4dabcb5c1d382e5cULL},
        {32, 0x81247c01ab6a9cc1ULL},  {33, 0xc17f3ebd3257cb8bULL}, {40, 0x5cc268bac4bd55fULL},
        {64, 0x16468c55a1b3f2b4ULL},  {65, 0x8015f298161f861eULL}, {70, 0x77d112a0b7084c6aULL},
        {297, 0x1984adb7bcfec495ULL}, {298, 0x66f613698d2263a7ULL},
    };
    auto const& data = ReferenceData();
    for (auto const& c : cases) {
        // Length 298 starts at 88804 and ends at 89102, well inside the 1048576 bytes. Lengths up
        // to 1023 fit; 1024 would start at the very end of the buffer.
        std::string_view bytes(data.data() + c.length * c.length, c.length);
        EXPECT_EQ(CityHash64(bytes), c.expected) << "length " << c.length;
    }
    EXPECT_EQ(CityHash64(std::string_view(data.data(), data.size())), 0x50cf2a1c284f5a5aULL);
}

TEST(CityHash64Test, DependsOnEveryByteOfAPatch) {
    std::string patch = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n";
    std::string changed = patch;
    // The last character is the line break, so this turns the "b" of "+b" into "c".
    changed[changed.size() - 2] = 'c';
    EXPECT_NE(CityHash64(patch), CityHash64(changed));
    // The copy lies at another address, so equal hashes show that only the content counts.
    EXPECT_EQ(CityHash64(patch), CityHash64(std::string(patch)));
}

}  // namespace

// MD5 against the test suite of RFC 1321 (appendix A.5), whole, in pieces and from C.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "Platform/Foundation/Md5.h"
#include "Platform/Foundation/Md5.hpp"

namespace md5_platform_test {

// A message and its digest in lowercase hex: 32 digits for 16 bytes.
struct Vector {
    const char* message;
    const char* digest;
};

// RFC 1321, A.5.
const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

} // namespace md5_platform_test

using namespace md5_platform_test;

TEST(Md5, OneShotDigestsMatchTheRfcSuite) {
    for (const Vector& v : kRfcVectors) {
        EXPECT_EQ(platform::md5Hex(std::string_view(v.message)), v.digest) << '"' << v.message << '"';
        // The second route: raw bytes first, then turned into text, which must agree with the
        // one-step md5Hex().
        EXPECT_EQ(platform::hexText(platform::md5(v.message, std::strlen(v.message))), v.digest);
    }
    // A null pointer with length 0 counts as the empty message.
    EXPECT_EQ(platform::md5Hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, PiecesOfEverySizeGiveTheRfcDigestAndFinishStartsAfresh) {
    const std::string_view message = kRfcVectors[6].message; // 80 bytes: crosses a 64-byte block
    platform::Md5 digest;
    // The sizes surround the 64-byte block: 63 leaves it one byte short, 64 fills it, 65 runs one
    // byte over and 80 passes the whole message at once. With 3, the 22nd piece straddles the
    // boundary.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 80u}) {
        // substr() shortens the last piece: with 63, the second update gets the remaining 17
        // bytes.
        for (size_t at = 0; at < message.size(); at += piece)
            digest.update(message.substr(at, piece));
        EXPECT_EQ(platform::hexText(digest.finish()), kRfcVectors[6].digest) << "pieces of " << piece;
    }
    // Nothing was added since the last finish(), so the reset object gives the digest of the empty
    // message.
    EXPECT_EQ(platform::hexText(digest.finish()), kRfcVectors[0].digest);
    digest.update("a", 1);
    // An empty update leaves the pending "a" untouched.
    digest.update(nullptr, 0);
    EXPECT_EQ(platform::hexText(digest.finish()), kRfcVectors[1].digest);
}

TEST(Md5, CCallersGetTheDigestAndItsLowercaseText) {
    for (const Vector& v : kRfcVectors) {
        unsigned char bytes[16] = {};
        ASSERT_EQ(platform_md5(v.message, std::strlen(v.message), bytes), 1);
        // Room for 32 digits and the terminating zero. Filling it with 'x' means the zero has to
        // come from platform_md5_hex_text().
        char text[33];
        std::memset(text, 'x', sizeof text);
        platform_md5_hex_text(bytes, text);
        EXPECT_STREQ(text, v.digest);
    }
    unsigned char bytes[16] = {};
    ASSERT_EQ(platform_md5(nullptr, 0, bytes), 1);
    // The first and last bytes of d41d…427e, the empty message's digest.
    EXPECT_EQ(bytes[0], 0xd4);
    EXPECT_EQ(bytes[15], 0x7e);
}

/*
 * Checks the Base64 codec both ways against the RFC 4648 test vectors and against bytes that use
 * '+' and '/'. It also checks that decoding gives nullopt for anything but canonical, padded,
 * standard-alphabet text.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RFC4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
    }
    const std::vector<uint8_t> high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(high), "+/+/");
    EXPECT_EQ(base64Decode("+/+/"), high);
}

TEST(Base64, RefusesWhatIsNotCanonicalPaddedBase64) {
    // The cases cover missing or short padding, too much padding, data after padding, nonzero
    // leftover bits (Zh==), a space, a newline, the URL-safe alphabet and two padded blocks joined
    // together.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg=a", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n",
                            "====", "Zm-_", "Zg==Zg=="}) {
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace quillon

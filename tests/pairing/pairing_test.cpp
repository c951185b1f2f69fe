/*
 * Checks the pairing primitives against fixed vectors. These cover the pairing key and four-digit
 * number derived from an X25519 shared secret and both public keys, and the trust and the two
 * proofs made from that key. They also cover the sealed password box and the length-prefixed JSON
 * frames, both built by frame and parsed by read over a real loopback socket.
 */
#include "pairing/pairing.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>

#include "appletv/labels.h"
#include "base/bytes.h"
#include "tests/appletv/hex.h"

namespace quillon {
namespace {

// RFC 7748 section 6.1: the shared secret of Alice and Bob and their public keys.
constexpr const char* kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
constexpr const char* kAlice = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr const char* kBob = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

struct DeriveCase {
    const char* name;
    const char* macPub;
    // The order matters, because the computer's key and the box's key enter the derivation in
    // different places.
    const char* tvPub;
    // Computed with Python's hmac and hashlib (HKDF written out by RFC 5869's two steps).
    const char* key;
    const char* number;
    const char* trust;
    const char* tvProof;
    const char* macProof;
};

const DeriveCase kDeriveCases[] = {
    {"AliceIsTheComputer", kAlice, kBob,
     "b4cdeeed68986b00c2803a5f50d442a723c0ba7ba1dcc1abc487d7455d3d14a6", "1016",
     "ef428ca1b8ce5507ede391284fa50081aa4a46f7528a44266691a68d2ad9c778",
     "7b09480a726ec52180c0abfb3d6a01de9e0633a48a44ff7bceef2d91dba38153",
     "b1525bf6e9e9a697b88ba84cbf5b6d84e6141f04b33b116dc8de3f8ebe74c126"},
    // Swapping the keys changes the pairing key and the number.
    {"KeysSwapped", kBob, kAlice,
     "a74f890ffe352810b7c2f57eaad71c742c9655c93976fe7d6cb85c6635be1d9d", "8967",
     "6c3e8a30a931ad5820325fbcacd79cb84792412026256aae779fbe0247af0b40",
     "420b58d94baa820de701bb9aff34cb3920f8024cae6944a2287dc6a443e47efa",
     "c5fc95636c87fa59c33ceb3ac86f5d0b0ddf4aeb63aa216ae90bffd78ea6a381"},
};

void PrintTo(const DeriveCase& c, std::ostream* os) { *os << c.name; }

class PairingDerive : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(PairingDerive, KeyNumberTrustAndProofsMatchAnIndependentComputation) {
    const auto& c = GetParam();
    const auto shared = hex32(kShared), mac = hex32(c.macPub), tv = hex32(c.tvPub);
    const auto derived = Pairing::derive(shared, mac, tv);
    ASSERT_TRUE(derived);
    EXPECT_EQ(toHex(derived->key), c.key);
    EXPECT_EQ(derived->number, c.number);
    const auto trust = Pairing::trust(derived->key);
    ASSERT_TRUE(trust);
    EXPECT_EQ(toHex(*trust), c.trust);
    // The two labels give two different proofs from the same trust and keys, one for each
    // direction.
    EXPECT_EQ(toHex(*Pairing::proof(*trust, labels::kTVProof, mac, tv)), c.tvProof);
    EXPECT_EQ(toHex(*Pairing::proof(*trust, labels::kMacProof, mac, tv)), c.macProof);
}

INSTANTIATE_TEST_SUITE_P(Vectors, PairingDerive, ::testing::ValuesIn(kDeriveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PairingNumber, FirstFourBytesBigEndianModuloTenThousandWithLeadingZeros) {
    struct Case {
        std::array<uint8_t, 4> code;
        const char* number;
    };
    // 0x000004D2 is 1234; 0xFFFFFFFF is 4294967295, which is 7295 modulo 10000; small values are
    // padded to four digits, as in 0007.
    const Case cases[] = {
        {{0x00, 0x00, 0x04, 0xD2}, "1234"},
        {{0x00, 0x00, 0x00, 0x07}, "0007"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "7295"},
        {{0x00, 0x00, 0x00, 0x00}, "0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Pairing::numberFromCode(c.code), c.number);
}

TEST(PairingBox, SealedPasswordOpensOnlyUnderItsKey) {
    const Pairing::Key key = hex32(kShared);
    Pairing::Key other = key;
    // other differs from key in a single bit.
    other[0] ^= 1;
    const auto box = Pairing::sealPassword(key, "abcd-efgh-jkmn");
    ASSERT_TRUE(box);
    // Sealing adds 28 bytes (12 + 16) to the JSON text that carries the password.
    EXPECT_EQ(box->size(), 12 + std::string(R"({"password":"abcd-efgh-jkmn"})").size() + 16);
    EXPECT_EQ(Pairing::openPassword(key, *box), "abcd-efgh-jkmn");
    EXPECT_EQ(Pairing::openPassword(other, *box), std::nullopt);
    auto tampered = *box;
    // Flipping one bit of the sealed box makes opening fail.
    tampered[20] ^= 1;
    EXPECT_EQ(Pairing::openPassword(key, tampered), std::nullopt);
    // 27 bytes is less than the 28 that sealing adds, so it is too short to be any box.
    EXPECT_EQ(Pairing::openPassword(key, std::span(*box).first(27)), std::nullopt);
    EXPECT_NE(*Pairing::sealPassword(key, "abcd-efgh-jkmn"), *box) << "a fresh nonce each time";
}

TEST(PairingFrame, CompactJsonBehindItsBigEndianLength) {
    const auto framed = Pairing::frame({{"t", "ok"}});
    ASSERT_TRUE(framed);
    const std::string body = R"({"t":"ok"})";
    ASSERT_EQ(framed->size(), 4 + body.size());
    // The prefix counts only the body's bytes, not its own 4.
    EXPECT_EQ(readU32(*framed, 0), body.size());
    EXPECT_EQ(std::string(framed->begin() + 4, framed->end()), body);
    // Text that is not UTF-8 cannot be JSON.
    EXPECT_EQ(Pairing::frame({{"name", std::string("\xff\xfe")}}), std::nullopt);
}

// One read over a loopback connection whose other end writes `bytes` and closes.
std::optional<nlohmann::json> readAfterPeerWrites(const std::vector<uint8_t>& bytes) {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket reader(context), writer(context);
    // The writer connects before the accept, which the listen backlog allows on a single thread;
    // it then writes everything and closes, so read sees the bytes followed by end of stream.
    writer.connect(acceptor.local_endpoint());
    acceptor.accept(reader);
    asio::write(writer, asio::buffer(bytes));
    writer.close();
    bool done = false;
    std::optional<nlohmann::json> result;
    Pairing::read(reader, [&](std::optional<nlohmann::json> message) {
        done = true;
        result = std::move(message);
    });
    // Runs read's asynchronous work until none is left; done then shows whether the handler was
    // called.
    context.run();
    EXPECT_TRUE(done);
    return result;
}

std::vector<uint8_t> framedAs(uint32_t announced, const std::string& body) {
    std::vector<uint8_t> out;
    appendU32(out, announced);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> framed(const std::string& body) { return framedAs(uint32_t(body.size()), body); }

struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Says whether read must produce a message for these bytes.
    bool gives;
};

std::vector<ReadCase> readCases() {
    // The largest frame: a JSON object of exactly 65,535 bytes.
    const std::string padding(65535 - std::string(R"({"t":""})").size(), 'x');
    const std::string largest = R"({"t":")" + padding + R"("})";
    // Object is accepted although "t" is a number, because only a JSON object is required.
    // LengthCutShort sends two of the four length bytes. BodyCutShort announces 20 bytes but sends
    // 11 before closing.
    return {
        {"Object", framed(R"({"t":1})"), true},
        {"LargestFrame", framed(largest), true},
        {"Empty", {}, false},
        {"LengthCutShort", {0, 0}, false},
        {"ZeroLength", framedAs(0, ""), false},
        // Refused on its length alone: the body that follows is never read.
        {"TooLong", framedAs(65536, largest + " "), false},
        {"HugeLength", framedAs(0xFFFFFFFF, "{}"), false},
        {"BodyCutShort", framedAs(20, R"({"t":"pin"})"), false},
        {"Array", framed(R"(["pin"])"), false},
        {"Number", framed("42"), false},
        {"NotJson", framed("hello"), false},
        {"NotUtf8", framed("{\"t\":\"\xff\"}"), false},
    };
}

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PairingRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PairingRead, GivesADictionaryOrNothing) {
    const auto result = readAfterPeerWrites(GetParam().bytes);
    EXPECT_EQ(result.has_value(), GetParam().gives);
    // Whatever read gives must be an object, never an array or a scalar.
    if (result) EXPECT_TRUE(result->is_object());
}

INSTANTIATE_TEST_SUITE_P(Frames, PairingRead, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon

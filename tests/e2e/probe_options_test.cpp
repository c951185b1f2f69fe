/*
 * Checks parseProbeOptions, which yields either ProbeOptions, a reason string, or a third outcome
 * that this file reports as help. One test reads every option back, and another checks the
 * defaults and bracketed IPv6 addresses. Each argument list in a table of bad ones must give a
 * one-line reason.
 */
#include "tools/quillon-probe/probe_options.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Fails the test with the reason, or with help, unless options came back. In that case it returns
// defaults so the caller's checks still run.
ProbeOptions parsed(const std::vector<std::string>& args) {
    auto result = parseProbeOptions(args);
    EXPECT_TRUE(std::holds_alternative<ProbeOptions>(result))
        << (std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "help");
    return std::holds_alternative<ProbeOptions>(result) ? std::get<ProbeOptions>(result)
                                                        : ProbeOptions{};
}

TEST(ProbeOptions, ReadsEveryOption) {
    const auto o = parsed({"--connect", "127.0.0.1:5000", "--want", "sound", "--pings", "7",
                           "--ping-interval", "20", "--keyframe-every", "1.5", "--seconds", "2.5",
                           "--frames", "30", "--h264", "a.h264", "--wav", "a.wav"});
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 5000);
    // Asking for sound alone gives 2, both streams give 3 and none gives 0.
    EXPECT_EQ(o.wants, 2);
    EXPECT_EQ(o.pings, 7);
    EXPECT_EQ(o.pingIntervalMs, 20);
    EXPECT_EQ(o.keyframeEverySeconds, 1.5);
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.frames, 30u);
    EXPECT_EQ(o.h264Path, "a.h264");
    EXPECT_EQ(o.wavPath, "a.wav");
}

TEST(ProbeOptions, DefaultsToBothStreamsAndReadsBracketedAddresses) {
    const auto o = parsed({"--connect", "[::1]:6000"});
    // The brackets around an IPv6 host are stripped, so the port is split off at the colon after
    // the closing bracket.
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, 6000);
    EXPECT_EQ(o.wants, 3);
    // Without --frames, frames stays unset.
    EXPECT_FALSE(o.frames);
    // --name stands in for --connect, so no endpoint is needed.
    EXPECT_EQ(parsed({"--name", "Studio Mac", "--want", "none"}).wants, 0);
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class ProbeOptionsRejects : public testing::TestWithParam<BadArguments> {};

// Every rejection must be a non-empty reason with no newline in it.
TEST_P(ProbeOptionsRejects, WithAOneLineReason) {
    const auto result = parseProbeOptions(GetParam().args);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    const auto& reason = std::get<std::string>(result);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
}

// Each row breaks one rule: a missing, zero or out-of-range port, a missing host, both --connect
// and --name, an unknown stream or option, a number that is negative, zero, NaN or followed by
// junk, an option without its value, or a stray argument.
INSTANTIATE_TEST_SUITE_P(
    Table, ProbeOptionsRejects,
    testing::Values(
        BadArguments{"nothing", {}},
        BadArguments{"endpoint_without_port", {"--connect", "localhost"}},
        BadArguments{"port_zero", {"--connect", "localhost:0"}},
        BadArguments{"port_too_big", {"--connect", "localhost:65536"}},
        BadArguments{"endpoint_without_host", {"--connect", ":5000"}},
        BadArguments{"both_connect_and_name", {"--connect", "a:1", "--name", "Studio"}},
        BadArguments{"unknown_stream", {"--connect", "a:1", "--want", "video"}},
        BadArguments{"negative_pings", {"--connect", "a:1", "--pings", "-1"}},
        BadArguments{"pings_with_junk", {"--connect", "a:1", "--pings", "3x"}},
        BadArguments{"zero_ping_interval", {"--connect", "a:1", "--ping-interval", "0"}},
        BadArguments{"zero_seconds", {"--connect", "a:1", "--seconds", "0"}},
        BadArguments{"nan_seconds", {"--connect", "a:1", "--seconds", "nan"}},
        BadArguments{"zero_frames", {"--connect", "a:1", "--frames", "0"}},
        BadArguments{"negative_keyframe_every", {"--connect", "a:1", "--keyframe-every", "-2"}},
        BadArguments{"missing_value", {"--connect", "a:1", "--seconds"}},
        BadArguments{"unknown_option", {"--connect", "a:1", "--colour", "red"}},
        BadArguments{"stray_argument", {"--connect", "a:1", "stray"}}),
    [](const testing::TestParamInfo<BadArguments>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon

// Which JACK programs play into a sound output, and on which side, on plain graph records.
#include "sound/jack_programs.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using Side = JackProgram::Side;

// A sink (node 10: FL 11, FR 12, MONO 13), a JACK program (node 20 of client 2: ports 21, 22,
// 23 and a MIDI port 24), another JACK program (node 30 of client 3: ports 31, 32) and a player
// through the pulse server (node 40 of client 4: port 41).
PipeWireGraph graph(std::vector<PipeWireGraph::Link> links) {
    PipeWireGraph g;
    g.clients = {{2, "jack", 2002}, {3, "jack", 3003}, {4, "pipewire-pulse", 4004}};
    g.nodes = {{10, 1, "quillon_null", "Audio/Sink"}, {20, 2, "ardour", ""},
               {30, 3, "jack_simple_client", ""}, {40, 4, "paplay", "Stream/Output/Audio"}};
    g.ports = {{11, 10, false, true, "FL"}, {12, 10, false, true, "FR"},
               {13, 10, false, true, "MONO"}, {21, 20, true, true, ""},
               {22, 20, true, true, ""},      {23, 20, true, true, ""},
               {24, 20, true, false, ""},     {31, 30, true, true, ""},
               {32, 30, true, true, ""},      {33, 30, false, true, ""},
               {41, 40, true, true, "FL"}};
    for (uint32_t i = 0; i < links.size(); ++i) links[i].id = 100 + i;
    g.links = std::move(links);
    return g;
}

struct Case {
    const char* what;
    std::vector<PipeWireGraph::Link> links;
    std::vector<JackProgram> programs;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class JackPrograms : public testing::TestWithParam<Case> {};

TEST_P(JackPrograms, AreThoseThatPlayIntoASoundOutput) {
    EXPECT_EQ(jackPrograms(graph(GetParam().links)), GetParam().programs);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, JackPrograms,
    testing::Values(
        Case{"StereoOutsGoToTheirSides",
             {{0, 21, 11}, {0, 22, 12}},
             {{20, "ardour", 2002, {{21, Side::left}, {22, Side::right}}}}},
        Case{"APortOnBothSidesOrOnAMonoOutputPlaysOnBoth",
             {{0, 21, 11}, {0, 21, 12}, {0, 23, 13}},
             {{20, "ardour", 2002, {{21, Side::both}, {23, Side::both}}}}},
        Case{"PortsIntoAnotherProgramOrMidiAreNotItsSound",
             // Ardour's track into the other program, its MIDI port into the sink.
             {{0, 21, 33}, {0, 24, 11}, {0, 31, 11}, {0, 32, 12}},
             {{30, "jack_simple_client", 3003, {{31, Side::left}, {32, Side::right}}}}},
        Case{"AProgramConnectedNowhereAndAPulsePlayerAreNotListed", {{0, 41, 11}}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(JackPrograms, FeedsOfANodeNeedNoJackClient) {
    const auto g = graph({{0, 41, 11}, {0, 31, 12}});
    EXPECT_EQ(feedsOf(g, 40), (std::vector<JackProgram::Feed>{{41, Side::left}}));
    EXPECT_EQ(feedsOf(g, 30), (std::vector<JackProgram::Feed>{{31, Side::right}}));
    EXPECT_TRUE(feedsOf(g, 99).empty());
}

}  // namespace
}  // namespace quillon

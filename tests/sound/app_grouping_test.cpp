/*
 * Table-driven check of groupApps, which turns audio processes into the applications a user would
 * name. Helpers join the application whose identifier they extend, and streams of one binary
 * merge. Web content processes of any browser become one entry, and a nameless process is named by
 * the last dotted part of its identifier. This program is left out by pid or by identifier, and
 * the list is sorted by name without regard to case. Each expected AudioApp gives a name, an
 * identifier, its members' object ids, and a flag that is true in these cases when any member
 * plays.
 */
#include <gtest/gtest.h>

#include "sound/app_audio.h"

namespace quillon {
namespace {

constexpr int32_t kOwnPid = 4242;
constexpr const char* kOwnID = "org.quillon.Quillon";

// Fields in order: object id, pid, application identifier, binary, display name, and whether it is
// playing (true unless given).
AudioProcess stream(uint32_t object, int32_t pid, std::string appID, std::string binary,
                    std::string name, bool playing = true) {
    return {object, pid, std::move(appID), std::move(binary), std::move(name), playing};
}

struct GroupingCase {
    const char* name;
    std::vector<AudioProcess> processes;
    std::vector<AudioApp> expected;
};

class GroupingTest : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(GroupingTest, GroupsAsTheUserThinksOfApplications) {
    EXPECT_EQ(groupApps(GetParam().processes, kOwnPid, kOwnID), GetParam().expected);
}

// Without an application identifier, the binary serves as the identifier, as with firefox. A
// process with no identifier, binary or name gives no entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingTest,
    ::testing::Values(
        GroupingCase{"HelperJoinsItsApplication",
                     {stream(1, 10, "org.example.Player", "player", "Player", false),
                      stream(2, 11, "org.example.Player.Renderer", "player-renderer", "")},
                     {{"Player", "org.example.Player", {1, 2}, true}}},
        GroupingCase{"StreamsOfOneBinaryAreOneApplication",
                     {stream(3, 20, "", "firefox", "Firefox"),
                      stream(7, 20, "", "firefox", "Firefox", false)},
                     {{"Firefox", "firefox", {3, 7}, true}}},
        GroupingCase{"WebContentIsOneEntryWhateverItsBrowser",
                     {stream(4, 30, "", "WebKitWebProcess", "Epiphany"),
                      stream(5, 31, "com.apple.WebKit.WebContent", "", "")},
                     {{"Safari and web pages", "com.apple.WebKit", {4, 5}, true}}},
        GroupingCase{"NamelessProcessIsNamedByItsIdentifiersLastPart",
                     {stream(6, 40, "org.example.audiod", "", "")},
                     {{"audiod", "org.example.audiod", {6}, true}}},
        GroupingCase{"ThisProgramIsLeftOutByPidAndByIdentifier",
                     {stream(8, kOwnPid, "", "quillon", "Quillon"),
                      stream(9, 50, kOwnID, "quillon", "Quillon"), stream(10, 51, "", "", "")},
                     {}},
        GroupingCase{
            "SortedByNameIgnoringCase",
            {stream(11, 60, "", "b", "beta"), stream(12, 61, "", "g", "Gamma"),
             stream(13, 62, "", "a", "Alpha")},
            {{"Alpha", "a", {13}, true}, {"beta", "b", {11}, true}, {"Gamma", "g", {12}, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon

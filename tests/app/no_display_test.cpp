/*
 * Starts the built program with no reachable display, in three environments, and expects exit
 * status 1 and the no-display message on stderr. runProgram runs it through a shell, with env
 * removing the display variables and pointing home and the XDG directories at a path that does not
 * exist.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

struct Environment {
    const char* name;
    const char* settings;  // what `env` is told before the program
};

// Lets gtest name each parameter by its name field in test output.
void PrintTo(const Environment& e, std::ostream* os) { *os << e.name; }

class NoDisplay : public ::testing::TestWithParam<Environment> {};

// The program's exit status and what it wrote to stderr, started through `env` with a fresh
// home so no user settings are touched.
std::pair<int, std::string> runProgram(const std::string& environment) {
    const std::string command = "cd /tmp && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                "HOME=/nonexistent-quillon-home XDG_CONFIG_HOME=/nonexistent-quillon-home "
                                "XDG_DATA_HOME=/nonexistent-quillon-home " +
                                environment + " timeout 60 " QUILLON_APP_PATH " 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string output;
    std::array<char, 4096> chunk;
    while (const size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    // A death by signal counts as 128 plus the signal number, so it can never pass as status 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

TEST_P(NoDisplay, SaysSoAndExitsWithStatusOne) {
    const auto [status, output] = runProgram(GetParam().settings);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Quillon needs a graphical desktop session (no display was found)."), std::string::npos)
        << output;
}

INSTANTIATE_TEST_SUITE_P(Launch, NoDisplay,
                         ::testing::Values(Environment{"NothingSet", ""},
                                           Environment{"DisplayThatDoesNotAnswer", "DISPLAY=:87"},
                                           Environment{"WaylandThatDoesNotAnswer",
                                                       "WAYLAND_DISPLAY=quillon-none QT_QPA_PLATFORM=wayland"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

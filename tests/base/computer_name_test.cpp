/*
 * Checks computerName: it reads PRETTY_HOSTNAME from a machine-info file, unquotes the value like
 * a shell would, and falls back to the host name when no usable value is found. The cases cover
 * quoting and escapes, comments and other keys, padding and CRLF endings, a later assignment
 * winning, and an empty, unclosed or missing value.
 */
#include "base/computer_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "temp_dir.h"

namespace quillon {
namespace {

std::string hostName() {
    // Zero-filled, and gethostname gets one byte less than the buffer, so a truncated name still
    // ends in a terminator.
    char buffer[HOST_NAME_MAX + 1] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

TEST(ComputerNameTest, ReadsPrettyHostnameFromMachineInfo) {
    const std::string host = hostName();
    struct Case {
        const char* content;
        std::string expected;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\"Edit Bay 2\"\n", "Edit Bay 2"},
        {"PRETTY_HOSTNAME='Lena'\\''s Mac'\n", "Lena's Mac"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "Say \"hi\" \\ $HOME"},
        {"PRETTY_HOSTNAME=Edit\\ Bay\n", "Edit Bay"},
        {"PRETTY_HOSTNAME=\"Zoë’s Mac\"\n", "Zoë’s Mac"},
        {"# a comment\n\nICON_NAME=computer\nPRETTY_HOSTNAME=\"Suite A\"\nCHASSIS=desktop\n",
         "Suite A"},
        {"  PRETTY_HOSTNAME = \"Padded\"  \r\n", "Padded"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
        {"PRETTY_HOSTNAME=\"no newline at end\"", "no newline at end"},
        // No usable pretty name: the host name.
        {"PRETTY_HOSTNAME=\n", host},
        {"PRETTY_HOSTNAME=\"\"\n", host},
        {"PRETTY_HOSTNAME=\"never closed\n", host},
        {"#PRETTY_HOSTNAME=Commented\n", host},
        {"MY_PRETTY_HOSTNAME=Other\n", host},
        {"ICON_NAME=computer\n", host},
        {"", host},
    };
    TempDir dir;
    const auto file = dir.path() / "machine-info";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The temporary stream truncates the file and closes at the end of the statement, so the
        // content is flushed before computerName reads it.
        std::ofstream(file) << c.content;
        EXPECT_EQ(computerName(file), c.expected);
    }
}

TEST(ComputerNameTest, MissingMachineInfoGivesTheHostName) {
    EXPECT_EQ(computerName("/nonexistent/machine-info"), hostName());
    // With no argument, the default path is read; whether or not it exists, the result must be
    // non-empty.
    EXPECT_FALSE(computerName().empty());
}

}  // namespace
}  // namespace quillon

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// A group of sound-producing processes as the user thinks of them: one application with its
// helpers. `bundleID` is the group key the sound choice is built from.
struct AudioApp {
    std::string name;
    std::string bundleID;
    std::vector<uint32_t> objects;  // the sound server's stream objects, in listing order
    bool playing = false;

    bool operator==(const AudioApp&) const = default;
};

// One playing stream of some process, as the sound server describes it.
struct AudioProcess {
    uint32_t object = 0;
    int32_t pid = 0;       // 0 when unknown
    std::string appID;     // the application's own identifier, when it gives one
    std::string binary;    // the process's executable name
    std::string name;      // the application's name
    bool playing = false;  // not paused (corked)
};

// The key and name of web content processes of every browser engine.
inline constexpr const char* kWebContentKey = "com.apple.WebKit";
// The key of a JACK program is this and its JACK client name, which stays the same from one run
// of the program to the next.
inline constexpr const char* kJackAppPrefix = "jack:";

// Groups the processes into applications, leaving out this program's own (by process id, or by
// application identifier when it is not empty), sorted by name without regard to letter case.
std::vector<AudioApp> groupApps(const std::vector<AudioProcess>& processes, int32_t ownPid,
                                const std::string& ownAppID);

}  // namespace quillon

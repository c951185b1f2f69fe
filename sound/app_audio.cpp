/*
 * Turns the sound server's list of playing streams into the applications a user picks from. A
 * first pass records each process that names itself under its key. It skips this program's own
 * processes, nameless ones and web content. A second pass places every process under a named key,
 * under a named key it extends by a dot, in the shared web content group, or under its own key.
 * Processes with equal keys merge into one group whose objects keep listing order and which plays
 * when any member plays. Groups come out sorted by name, ignoring case.
 */
#include "app_audio.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "sound_texts.h"

namespace quillon {

namespace {

// The identifier a process goes by: what the application calls itself, else its executable.
std::string keyOf(const AudioProcess& process) {
    return process.appID.empty() ? process.binary : process.appID;
}

// The web content processes of WebKit-based browsers, whatever browser started them.
bool isWebContent(const AudioProcess& process, const std::string& key) {
    return key.starts_with(kWebContentKey) || process.binary.starts_with("WebKitWebProcess");
}

// "org.example.audiod" gives "audiod"; an identifier of dots only gives nothing.
std::string lastPart(const std::string& key) {
    // Walks back past trailing dots. For "a.b." the first search finds the dot at 3 and gives an
    // empty part, so the search restarts before that dot and returns "b".
    size_t end = key.size();
    while (end > 0) {
        const size_t dot = key.rfind('.', end - 1);
        const size_t begin = dot == std::string::npos ? 0 : dot + 1;
        if (begin < end) return key.substr(begin, end - begin);
        if (dot == std::string::npos) break;
        end = dot;
    }
    return {};
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

struct Placement {
    std::string key;
    std::string name;
};

}  // namespace

std::vector<AudioApp> groupApps(const std::vector<AudioProcess>& processes, int32_t ownPid,
                                const std::string& ownAppID) {
    auto isOwn = [&](const AudioProcess& p) {
        // A pid of 0 or an empty own identifier matches nothing, so a process whose pid is unknown
        // is not taken for ours by pid.
        return (ownPid != 0 && p.pid == ownPid) || (!ownAppID.empty() && keyOf(p) == ownAppID);
    };
    // The applications that name themselves; their helpers join them below.
    std::map<std::string, std::string> named;
    for (const auto& process : processes) {
        const std::string key = keyOf(process);
        if (isOwn(process) || key.empty() || process.name.empty() || isWebContent(process, key))
            continue;
        // When several processes share a key, the name of the last one listed wins.
        named[key] = process.name;
    }
    auto place = [&](const AudioProcess& process) -> std::optional<Placement> {
        const std::string key = keyOf(process);
        if (auto it = named.find(key); it != named.end()) return Placement{key, it->second};
        if (!key.empty()) {
            for (const auto& [app, name] : named) {
                // Helpers join the named application they extend by a dot: "org.x.App.helper"
                // joins "org.x.App", but "org.x.Apply" does not. The first match in key order
                // wins.
                if (key.size() > app.size() && key.starts_with(app) && key[app.size()] == '.') {
                    return Placement{app, name};
                }
            }
        }
        if (isWebContent(process, key))
            return Placement{kWebContentKey, SoundTexts::kWebContentName};
        // With no named application to join, a process groups under its own key and is named by
        // its name or else the last dotted part of its key. With neither it is dropped.
        std::string name = !process.name.empty() ? process.name : lastPart(key);
        if (name.empty()) return std::nullopt;
        // An empty key falls back to the name, so keyless processes with equal names share a
        // group.
        return Placement{key.empty() ? name : key, name};
    };

    std::vector<AudioApp> groups;
    for (const auto& process : processes) {
        if (isOwn(process)) continue;
        const auto placement = place(process);
        if (!placement || placement->key.empty()) continue;
        // Linear search keeps groups in first-seen order; `bundleID` holds the group key.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const AudioApp& app) {
            return app.bundleID == placement->key;
        });
        if (group == groups.end()) {
            groups.push_back({placement->name, placement->key, {process.object}, process.playing});
        } else {
            group->objects.push_back(process.object);
            group->playing = group->playing || process.playing;
        }
    }
    // `stable_sort` keeps first-seen order among names equal when case is ignored.
    std::stable_sort(groups.begin(), groups.end(), [](const AudioApp& a, const AudioApp& b) {
        return lessIgnoringCase(a.name, b.name);
    });
    return groups;
}

}  // namespace quillon

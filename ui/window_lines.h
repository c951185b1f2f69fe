#pragma once

#include "sources/video_source.h"

#include <QString>
#include <string>
#include <vector>

namespace quillon {

class QuillonModel;

// The texts the window computes from the model.

// The picture picker's help tip: the chosen source's name, else "Choose…" or "Nothing found".
QString deviceTitle(const std::vector<VideoSource>& devices, const std::string& deviceID);
// The sound picker's help tip: the chosen entry's name, else the identifier itself.
QString soundTitle(const std::vector<VideoSource>& soundChoices, const std::string& soundInput);
// Destinations: the watching set-top boxes plus the larger of the two receiver counts.
int destinations(size_t watchingTVs, int listeners, int soundListeners);
QString sendingLine(size_t watchingTVs, int listeners, int soundListeners);
QString instructions(const std::string& networkName, const std::string& soundInput);

}  // namespace quillon

#pragma once

#include <filesystem>
#include <string>

namespace quillon {

// The name under which this computer is announced: PRETTY_HOSTNAME of /etc/machine-info, else
// the host name.
std::string computerName();

// The same, reading the machine-info file at `machineInfo`.
std::string computerName(const std::filesystem::path& machineInfo);

}  // namespace quillon

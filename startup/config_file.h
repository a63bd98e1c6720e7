// The JSON configuration file.
#pragma once
#include <string>

#include "startup/settings.h"

namespace startup {

// Merges the file at `path` into `s`.  A file the process may not read is
// skipped silently; every other fault throws StartupError with a one-line
// message.
void load_config(Settings& s, const std::string& path);

}  // namespace startup

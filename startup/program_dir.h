// The program directory and the release version read from beside the program.
#pragma once
#include <string>

namespace startup {

// Argument zero made absolute against the current directory, symbolic links
// resolved, last component dropped.
std::string program_directory(const std::string& argv0);

// The version file's whole content with every line break (LF, CR LF, CR)
// removed, plus "-c" when an entry "docker" exists in `dir`.  Throws
// StartupError naming the file when it is missing or not text.
std::string read_version(const std::string& dir);

// Reads a whole file; false when it cannot be opened or read (a directory).
bool read_file(const std::string& path, std::string& out);

// The last path component of argument zero (the program name in help).
std::string program_name(const std::string& argv0);

}  // namespace startup

// The main sequence of the process, from the FIPS request to the stop banner.
#pragma once

namespace startup {

// Runs the whole process and returns its exit status.
int run(int argc, char** argv);

}  // namespace startup

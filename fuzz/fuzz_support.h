// What the fuzz targets share: a check that stops the run with a finding, and
// quiet output sinks so that the targets' log lines cost nothing.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "output/custom_io.h"

namespace fuzz_support {

// A finding: the check's name on standard error, then abort.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

class NullSink : public output::TextSink {
 public:
  void write(std::string_view) override {}
  void flush() override {}
};

// Points output::out() and output::err() at null sinks for the whole run.
inline void silence_output() {
  static NullSink null_out, null_err;
  static output::InstalledSinks quiet(null_out, null_err);
}

}  // namespace fuzz_support

// Helpers shared by the output tests: a sink that records what reaches it and
// fixed instants in a fixed time zone.
#pragma once
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "output/custom_io.h"

namespace output_test {

// Records every write as "W:<text>" and every flush as "F", in order.
class RecordingSink : public output::TextSink {
 public:
  void write(std::string_view text) override {
    if (fail_writes) throw std::runtime_error("sink refuses");
    events.push_back("W:" + std::string(text));
  }
  void flush() override { events.push_back("F"); }
  std::vector<std::string> events;
  bool fail_writes = false;
};

// Stamps are local time; the tests pin the zone so the expected texts hold.
inline void use_utc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

inline std::time_t utc(int year, int month, int day, int hour, int min,
                       int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return timegm(&t);
}

}  // namespace output_test

// A failure that ends start-up: the message to report and the exit status.
#pragma once
#include <stdexcept>
#include <string>

namespace startup {

class StartupError : public std::runtime_error {
 public:
  StartupError(const std::string& message, int status)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace startup

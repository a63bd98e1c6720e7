// The wording of failed system calls.
#include "text/os_error.h"

#include <cstring>
#include <system_error>

namespace text {

std::string os_error_text(std::string_view what, int err) {
  std::string out(what);
  out += ": ";
  out += std::strerror(err);
  return out;
}

void throw_os_error(const std::string& what, int err) {
  // The standard library words its what() as "<what>: <message>", and the
  // generic category's message is strerror's text: the same as above, which
  // the unit test holds it to.
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace text

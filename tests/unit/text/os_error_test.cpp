// The one wording of a failed system call, as text and as the exception.
#include "text/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace {

TEST(OsError, TextAndExceptionWordTheFailureAlike) {
  for (const int err : {EPIPE, ENOENT, EACCES, ENOSPC, EIO}) {
    const std::string text = text::os_error_text("write to descriptor 1", err);
    EXPECT_EQ(text, std::string("write to descriptor 1: ") + std::strerror(err));
    try {
      text::throw_os_error("write to descriptor 1", err);
      FAIL() << "nothing thrown";
    } catch (const std::system_error& e) {
      EXPECT_EQ(std::string(e.what()), text);
      EXPECT_EQ(e.code().value(), err);
    }
  }
}

}  // namespace

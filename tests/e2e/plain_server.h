// A fixture that runs the binary over plain HTTP on a free port, with no
// configuration file, for the duration of one test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

class PlainServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = free_port();
    proc = std::make_unique<Process>(
        std::vector<std::string>{"-n", "-p", std::to_string(port), "-cfg", dir.file("none.cfg")},
        dir.path());
    ASSERT_TRUE(proc->wait_listening(port)) << proc->err();
  }
  std::string get(const std::string& path, const std::string& host = "::1") {
    return e2e::exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n", host);
  }
  std::string put(const std::string& path, const std::string& body = "") {
    return e2e::exchange(port, "PUT " + path + " HTTP/1.0\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Standard output with the line stamps removed.
  std::string log() { return strip_stamps(proc->out()); }

  TempDir dir;
  int port = 0;
  std::unique_ptr<Process> proc;
};

}  // namespace e2e

// The SIGINT flag of the serve loop.  The handler only sets a flag: the wait
// that the signal interrupts (EINTR, since SA_RESTART is left out) looks at it
// and turns it into Interrupted.
#include "http/errors.h"

#include <signal.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace http {
namespace {

volatile std::sig_atomic_t g_interrupt = 0;

extern "C" void on_sigint(int) { g_interrupt = 1; }

void set_sigint_action(void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked wait must return EINTR
  if (sigaction(SIGINT, &sa, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "sigaction(SIGINT)");
  }
}

}  // namespace

bool interrupt_requested() { return g_interrupt != 0; }

void clear_interrupt() { g_interrupt = 0; }

void catch_sigint() { set_sigint_action(on_sigint); }

void release_sigint() { set_sigint_action(SIG_DFL); }

}  // namespace http

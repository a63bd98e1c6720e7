// The SIGINT flag of the serve loop.  The handler only sets a flag: the wait
// that the signal interrupts (EINTR, since SA_RESTART is left out) looks at it
// and turns it into Interrupted.
#include "http/errors.h"

#include <signal.h>

#include <cerrno>
#include <csignal>

#include "text/os_error.h"

namespace http {
namespace {

volatile std::sig_atomic_t g_interrupt = 0;
sigset_t g_saved_mask;  // the mask before serving; also the mask of every wait
bool g_serving = false;

extern "C" void on_sigint(int) { g_interrupt = 1; }

void set_sigint_action(void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked wait must return EINTR
  if (sigaction(SIGINT, &sa, nullptr) != 0) {
    text::throw_os_error("sigaction(SIGINT)", errno);
  }
}

}  // namespace

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGPIPE, &sa, nullptr) != 0) {
    text::throw_os_error("sigaction(SIGPIPE)", errno);
  }
}

bool interrupt_requested() { return g_interrupt != 0; }

void clear_interrupt() { g_interrupt = 0; }

void catch_sigint() {
  set_sigint_action(on_sigint);
  sigset_t sigint;
  sigemptyset(&sigint);
  sigaddset(&sigint, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigint, &g_saved_mask);
  sigdelset(&g_saved_mask, SIGINT);
  g_serving = true;
}

void release_sigint() {
  set_sigint_action(SIG_DFL);
  if (g_serving) pthread_sigmask(SIG_SETMASK, &g_saved_mask, nullptr);
  g_serving = false;
}

const sigset_t* wait_sigmask() { return g_serving ? &g_saved_mask : nullptr; }

}  // namespace http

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
volatile std::sig_atomic_t g_reload = 0;
sigset_t g_saved_mask;  // the mask before serving; also the mask of every wait
bool g_serving = false;
bool g_sighup = false;  // SIGHUP is caught while serving

extern "C" void on_sigint(int) { g_interrupt = 1; }
extern "C" void on_sighup(int) { g_reload = 1; }

void set_action(int sig, void (*action)(int)) {
  struct sigaction sa {};
  sa.sa_handler = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked wait must return EINTR
  if (sigaction(sig, &sa, nullptr) != 0) {
    text::throw_os_error(sig == SIGINT ? "sigaction(SIGINT)" : "sigaction(SIGHUP)", errno);
  }
}

// Takes a pending, blocked SIGHUP off the process without acting on it.
void drop_pending_sighup() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || !sigismember(&pending, SIGHUP)) return;
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  const timespec now{0, 0};
  sigtimedwait(&hup, nullptr, &now);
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

bool reload_requested() { return g_reload != 0; }

void clear_reload() { g_reload = 0; }

void catch_sigint(bool reload_on_sighup) {
  set_action(SIGINT, on_sigint);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  if (reload_on_sighup) {
    set_action(SIGHUP, on_sighup);
    sigaddset(&block, SIGHUP);
  }
  pthread_sigmask(SIG_BLOCK, &block, &g_saved_mask);
  sigdelset(&g_saved_mask, SIGINT);
  if (reload_on_sighup) sigdelset(&g_saved_mask, SIGHUP);
  g_serving = true;
  g_sighup = reload_on_sighup;
}

void release_sigint() {
  set_action(SIGINT, SIG_DFL);
  if (g_sighup) {
    drop_pending_sighup();
    set_action(SIGHUP, SIG_DFL);
  }
  if (g_serving) pthread_sigmask(SIG_SETMASK, &g_saved_mask, nullptr);
  g_serving = false;
  g_sighup = false;
  g_reload = 0;
}

const sigset_t* wait_sigmask() { return g_serving ? &g_saved_mask : nullptr; }

}  // namespace http

// The exceptions by which an exchange is abandoned.  The exchange catches them
// all: a time-out becomes the time-out message, an interrupt ends the serve
// loop, everything else becomes the request error report.
#pragma once
#include <signal.h>

#include <stdexcept>
#include <string>

namespace http {

// A wait on the connection ran out of the connection time-out.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SIGINT arrived while serving.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// A request that cannot be served (a route's failure, a failed read or write,
// a failed TLS handshake).
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes a write to a peer that has gone fail instead of ending the process.
// Plain writes use MSG_NOSIGNAL, but OpenSSL writes to the socket itself, so
// the server calls this before it serves.  Throws std::system_error.
void ignore_sigpipe();

// Set by the SIGINT handler while serving; checked after every EINTR.
bool interrupt_requested();
void clear_interrupt();
// Set by the SIGHUP handler while serving: a reload of the TLS files is
// asked for.  The serve loop acts on it between connections.
bool reload_requested();
void clear_reload();
// Installs the SIGINT handler (no SA_RESTART), and with `reload_on_sighup`
// the SIGHUP handler, and blocks both outside the waits / restores the
// default actions and the signal mask.  A SIGHUP still pending then is
// dropped: it came while serving, where it never ends the process.
void catch_sigint(bool reload_on_sighup = false);
void release_sigint();
// The signal mask every wait hands to ppoll: while serving it lets SIGINT
// (and SIGHUP) in, so they land only inside a wait, which turns SIGINT into
// Interrupted and goes on waiting after SIGHUP, and the serve loop needs no
// mask changes of its own.  nullptr otherwise.
const sigset_t* wait_sigmask();

}  // namespace http

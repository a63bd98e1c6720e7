#include "startup/main_sequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/server.h"
#include "http/tls.h"
#include "json/writer.h"
#include "output/custom_io.h"
#include "output/custom_logger.h"
#include "service/document_store.h"
#include "service/witness_handler.h"
#include "startup/command_line.h"
#include "startup/config_file.h"
#include "startup/help_layout.h"
#include "startup/program_dir.h"
#include "startup/settings.h"
#include "startup/startup_error.h"

namespace startup {

namespace {

constexpr const char* kHost = "::";

// How a setting value reads when inserted into a line of text.
std::string as_text(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  return json::to_row(v);
}

bool is_regular_file(const json::Value& v) {
  struct stat st;
  return v.is_string() && stat(v.as_string().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The connection time-out: a positive number is used as it is; zero or a
// negative number means no waiting at all; anything else (null, text) falls
// back to the default rather than waiting forever on a stalled peer.
double connection_timeout(const json::Value& v) {
  double t;
  if (v.is_double())
    t = v.as_double();
  else if (v.is_integer())
    t = std::strtod(v.as_integer().digits.c_str(), nullptr);
  else
    return http::kDefaultTimeout;
  if (std::isnan(t)) return http::kDefaultTimeout;
  return t > 0 ? t : 0.0;
}

long long listener_port(const json::Value& v) {
  if (!v.is_integer()) throw StartupError("Error:  port must be an integer: " + as_text(v), 1);
  const std::string& d = v.as_integer().digits;
  if (d.size() > 12) throw StartupError("Error:  port must be 0-65535: " + d, 1);
  return std::stoll(d);
}

void write_line(output::TextSink& sink, const std::string& line) { sink.write(line + "\n"); }

// Reports a failure that ends the process; returns the exit status.
int report_failure(const std::exception& e) {
  if (auto* startup = dynamic_cast<const StartupError*>(&e)) {
    write_line(output::err(), startup->what());
    return startup->status();
  }
  write_line(output::err(), std::string("Error:  ") + e.what());
  return 1;
}

int serve_with_settings(Settings& settings, const std::string& version, service::Store& qdb);

// SIGHUP while serving: the TLS files are read again with the same checks as
// at the start, and a context that loads serves from the next connection on;
// one line tells the outcome.  The store and the listener stay as they are.
http::ReloadHook tls_reload(http::HTTPServerV6& server, const Settings& settings, bool tls) {
  if (!tls) {
    return [] { write_line(output::out(), "SIGHUP: TLS is off, nothing to reload"); };
  }
  const std::string cert = settings.get("cert").as_string();
  const std::string cacert = settings.get("cacert").as_string();
  return [&server, cert, cacert] {
    std::shared_ptr<http::TlsContext> fresh;
    try {
      fresh = std::make_shared<http::TlsContext>(cert, cacert);
    } catch (const std::exception& e) {
      write_line(
          output::err(),
          std::string("TLS reload failed, the previous certificates stay in use: ") + e.what());
      return;
    }
    server.wrap_tls(fresh);
    write_line(output::out(), "TLS reloaded from " + cert + " and " + cacert + ": subject " +
                                  fresh->subject() + ", expires " + fresh->not_after());
  };
}

// Stages 7 to 17; the console streams are stamped from stage 8 on.
int serve(const CommandLineValues& cl, const std::string& version, service::Store& qdb) {
  Settings settings;
  load_config(settings, cl.config);
  apply_command_line(settings, cl);
  return serve_with_settings(settings, version, qdb);
}

// Stages 8 to 17.  Failures are reported here, while the log file is still
// open, so that their report goes into it before it is closed.
int serve_with_settings(Settings& settings, const std::string& version, service::Store& qdb) {
  const double timeout = connection_timeout(settings.get("sockettimeout"));

  output::ConsoleSink console_out(1), console_err(2);
  output::CustomIO stamped_out(console_out, "");
  output::CustomIO stamped_err(console_err, " STDERR:");
  output::InstalledSinks stamped(stamped_out, stamped_err);

  output::CustomLogger logger(output::kLoggerName);
  std::unique_ptr<output::CustomIO> log_out, log_err;
  std::optional<output::InstalledSinks> logged;
  // Declared last, so it runs first: the log closes after every report.
  struct LogCloser {
    output::CustomLogger& logger;
    ~LogCloser() { logger.shutdown(); }
  } close_log_last{logger};
  try {
    const json::Value& logrotate = settings.get("logrotate");
    if (is_set(logrotate)) {
      if (!logrotate.is_string())
        throw StartupError("Error:  logrotate must name a file: " + as_text(logrotate), 1);
      try {
        logger.add_handler(std::make_unique<output::RotatingFileHandler>(logrotate.as_string()));
      } catch (const std::exception& e) {
        throw StartupError(std::string("Error:  ") + e.what(), 1);
      }
      log_out = std::make_unique<output::CustomIO>(logger, "");
      log_err = std::make_unique<output::CustomIO>(logger, " STDERR:");
      logged.emplace(*log_out, *log_err);
    }

    const std::string port = as_text(settings.get("port"));
    write_line(output::out(),
               std::string("Selvane START - ") + kHost + ":" + port + "  Version:" + version);

    const bool tls = equals_true(settings.get("ssl"));
    if (tls) {
      write_line(output::out(), "FIPS_mode(): " + std::to_string(http::fips_mode()));
      if (!is_regular_file(settings.get("cert")))
        throw StartupError(
            "ERROR:  No cert.pem file found.  See command help.  Expected file location:  " +
                as_text(settings.get("cert")),
            1);
      if (!is_regular_file(settings.get("cacert")))
        throw StartupError(
            "ERROR:  No cacert.pem file found.  See command help.  Expected file location:  " +
                as_text(settings.get("cacert")),
            1);
    }

    std::unique_ptr<http::HTTPServerV6> server;
    try {
      server = std::make_unique<http::HTTPServerV6>(kHost, listener_port(settings.get("port")),
                                                    http::HandlerContext{timeout},
                                                    service::witness_handler_factory(qdb, version));
    } catch (const StartupError&) {
      throw;
    } catch (const std::exception& e) {
      throw StartupError(std::string("Error:  could not listen: ") + e.what(), 1);
    }
    if (tls) {
      try {
        server->wrap_tls(std::make_shared<http::TlsContext>(settings.get("cert").as_string(),
                                                            settings.get("cacert").as_string()));
      } catch (const std::exception& e) {
        throw StartupError(std::string("Error:  TLS set-up failed: ") + e.what(), 1);
      }
    }

    // On a console, SIGHUP means the terminal has gone: it ends the process.
    server->serve_forever(::isatty(STDIN_FILENO) ? http::ReloadHook()
                                                 : tls_reload(*server, settings, tls));
    server->server_close();

    // One write of many pieces: the store may be hundreds of megabytes of
    // dump text, which is never assembled whole; every line gets one stamp.
    output::out().write_pieces([&qdb](const output::PieceWriter& piece) {
      service::write_dump_pieces(qdb, "==========\n", "\n==========\n", piece);
    });
    write_line(output::out(),
               std::string("Selvane STOP  - ") + kHost + ":" + port + "  Version:" + version);
    return 0;
  } catch (const std::exception& e) {
    return report_failure(e);
  }
}

}  // namespace

int run(int argc, char** argv) {
  http::request_fips_mode();
  const std::string argv0 = argc > 0 ? argv[0] : "tolvek";
  try {
    const std::string scriptpath = program_directory(argv0);
    write_line(output::out(), "scriptpath: " + scriptpath);
    const std::string version = read_version(scriptpath);
    auto qdb = service::make_qdb();

    const std::string prog = program_name(argv0);
    CommandLineValues cl;
    try {
      cl = parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    } catch (const CommandLineError& e) {
      output::err().write(format_usage(prog, help_width()) + prog + ": error: " + e.what() + "\n");
      return 2;
    }
    if (cl.help) {
      output::out().write(format_help(prog, version, help_width()));
      return 0;
    }
    return serve(cl, version, *qdb);
  } catch (const std::exception& e) {
    return report_failure(e);
  }
}

}  // namespace startup

#pragma once
// Plain HTTP and WebSocket clients for the test host's door, with a time limit on every step so
// a broken server fails a test instead of hanging it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One GET on a fresh connection. Host is "127.0.0.1:<port>" unless `headers` sets one.
Result<HttpAnswer> http_get(std::uint16_t port, const std::string& target, const Headers& headers = {},
                            const std::string& method = "GET");

// A bare TCP connection to the door that sends only what it is told to: a client that connects
// and says nothing, or half a request.
class RawConnection {
 public:
  static Result<RawConnection> connect(std::uint16_t port);
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&& other) noexcept;
  ~RawConnection();

  bool send(const std::string& bytes);
  // What the host sends within `limit`, until `text` has arrived or it closes.
  std::string read_until(const std::string& text, std::chrono::milliseconds limit);
  // Whether the host closes the connection (end of stream or reset) within `limit`; whatever it
  // sends before is read and dropped.
  bool closed_within(std::chrono::milliseconds limit);
  // Whether a read has already seen the host close the connection.
  bool closed() const { return closed_; }

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool closed_ = false;
};

struct WsFrame {
  bool binary = false;
  std::string data;
};

class WsClient {
 public:
  // Connects and upgrades; a refused upgrade is an error naming the HTTP status.
  static Result<std::unique_ptr<WsClient>> connect(std::uint16_t port, const std::string& target,
                                                   const Headers& headers = {});
  ~WsClient();

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // The next frame, or an error when none came in time or the connection closed.
  Result<WsFrame> read(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Calls a command and waits for its reply, setting aside other messages in `others`.
  Result<Json> call(const std::string& cmd, const Json& args);
  // The next message that is no reply, from the set-aside ones first.
  Result<Json> next_message(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether `call` set aside messages that next_message would answer before reading more frames.
  bool has_set_aside() const { return !others_.empty(); }
  // Whether a message that is no reply arrives within `limit` (used to show one did not).
  bool quiet_for(std::chrono::milliseconds limit);
  // Reads frames until none comes within `limit` or the connection ends: how many came, and the
  // reason reading stopped.
  std::pair<int, std::string> read_until_end(std::chrono::milliseconds limit);
  void close();

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  void send(const std::string& data, bool binary);
  std::unique_ptr<Impl> impl_;
  std::uint64_t next_id_ = 1;
  std::vector<Json> others_;
};

// velkor-testhost run as a child process with its own application folder.
class HostProcess {
 public:
  // Starts the program with `args` and XDG_CONFIG_HOME=`config_home`; waits for its ready line.
  static Result<std::unique_ptr<HostProcess>> start(const std::string& program, const std::vector<std::string>& args,
                                                    const std::filesystem::path& config_home);
  ~HostProcess();

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& ready_line() const { return ready_; }
  // Sends `sig` and waits for the exit; the exit status, or an error when it did not end in time
  // (then it is killed).
  Result<int> stop(int sig);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string ready_;
};

// Runs a program to its end with a time limit; its stdout and exit status.
struct RunOutput {
  int status = -1;
  std::string out;
};
Result<RunOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& config_home,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

// The value of a settings row read straight from the database file, none when absent.
Result<std::optional<std::string>> read_setting_row(const std::filesystem::path& db_file, const std::string& key);

}  // namespace velkor::test

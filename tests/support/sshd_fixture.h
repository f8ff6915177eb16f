#pragma once
// A real OpenSSH server on 127.0.0.1 for the SSH tests: a throwaway account with a known
// password, ed25519 host keys A and B, client keys (one with a passphrase), and sshd run with a
// config of its own on a free port. Needs root (useradd) and /usr/sbin/sshd; without them the
// tests that need it skip with the reason.
//
//   ::testing::AddGlobalTestEnvironment(new velkor::test::SshdEnvironment);
//   TEST(X, Y) { VELKOR_NEED_SSHD(); auto& sshd = *velkor::test::Sshd::get(); ... }
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/result.h"

namespace velkor::test {

struct ProgramRun {
  int status = -1;     // exit status, or -1 when it did not end normally in time
  std::string output;  // standard output and error together
};

// Runs a program from an argument vector (no shell) with `input` on its standard input and
// `env` ("NAME=value") added to this process's environment; killed after `limit`.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input = {},
                       const std::vector<std::string>& env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

class Sshd {
 public:
  enum class Variant {
    Normal,     // host key A, password and public-key logins
    HostKeyB,   // the same server presenting host key B
    Pam,        // UsePAM, keyboard-interactive only (no plain password method)
    NoTmux,     // a PATH on the server that has no tmux
    EcdsaOnly,  // the same server presenting only an ECDSA host key
    Dash,       // the account's login shell is dash (every other variant: bash)
    NoSetsid,   // a PATH on the server with the usual tools and pkill, but no setsid
  };

  // The process's server once the environment is set up; null when it cannot run here.
  static Sshd* get();
  static const std::string& unavailable_reason();

  // Starts (or restarts, on the same port) the server as the variant.
  Result<void> start(Variant v = Variant::Normal);
  void stop();
  // Kills the server processes that serve connections (not the listener): every live
  // connection is lost at once.
  void kill_connections();
  // What `ssh-keygen -lf` prints as the fingerprint ("SHA256:...") of a public key file.
  std::string fingerprint(const std::filesystem::path& pub) const;
  // Runs `argv` as the test account (runuser), for work on the server side.
  ProgramRun run_as_user(const std::vector<std::string>& argv) const;
  // OpenSSH's client options for a login here with `key_plain`, no known-hosts file and no
  // prompt: -i, IdentitiesOnly, StrictHostKeyChecking=no, UserKnownHostsFile=/dev/null,
  // BatchMode and -p. The caller adds the program, options of its own and "user@127.0.0.1".
  std::vector<std::string> openssh_options() const;

  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string key_passphrase;
  std::filesystem::path home;
  std::filesystem::path key_plain;      // client key without a passphrase
  std::filesystem::path key_encrypted;  // client key with `key_passphrase`
  std::filesystem::path host_key_a_pub;
  std::filesystem::path host_key_b_pub;
  std::filesystem::path dir;  // keys, configs, logs
  std::filesystem::path log;  // the running server's log (LogLevel VERBOSE: one "Accepted" line a login)
  Variant variant = Variant::Normal;
  // "NAME=value" set in every session by the server (SetEnv), from the next start on.
  std::vector<std::string> session_env;

  // Logins the server has accepted so far ("Accepted publickey for ..." and the like, not
  // VERBOSE's "Accepted key ..." of each key tried), and that count once the log has settled:
  // sshd writes its line a moment after the login.
  int logins() const;
  int settled_logins() const;
  // Commands run by exec requests so far (VERBOSE's "Starting session: command ..."; shells and
  // subsystems are not counted), and that count once the log has settled.
  int commands() const;
  int settled_commands() const;

  ~Sshd();

 private:
  friend class SshdEnvironment;
  Result<void> create();
  void destroy();
  pid_t pid_ = -1;
  int runs_ = 0;
  bool account_made_ = false;
};

class SshdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// An ssh-agent of its own on a socket, stopped by pid when this goes.
class SshAgent {
 public:
  explicit SshAgent(std::filesystem::path socket);
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;
  bool running() const { return pid_ > 0; }
  ProgramRun add(const std::filesystem::path& key) const;
  const std::filesystem::path& socket() const { return socket_; }

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

// Stops a child: TERM, a short pause, then KILL; reaps it.
void stop_child(pid_t pid);

// Starts `argv` (a full path) in a process group of its own with `env` ("NAME=value") added; its
// standard output and error go to `out_fd` and its input comes from `in_fd` (-1: /dev/null).
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int in_fd, int out_fd);

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

}  // namespace velkor::test

#define VELKOR_NEED_SSHD()                                                                        \
  do {                                                                                            \
    if (!::velkor::test::Sshd::get()) GTEST_SKIP() << ::velkor::test::Sshd::unavailable_reason(); \
  } while (0)

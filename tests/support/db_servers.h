#pragma once
// Real database servers for the database console's tests, each started on first use in a
// temporary data folder, listening on a free 127.0.0.1 port (and a socket in that folder), and
// stopped by the environment at the end:
//   - PostgreSQL 15 (initdb + pg_ctl): scram-sha-256 over TCP, trust over the socket for the
//     fixture's own set-up; role vk with password "p@ss:w/rd", databases shop and o'neil.
//   - MariaDB (mariadb-install-db + mariadbd --no-defaults): user vk@127.0.0.1 with the same
//     password and every privilege.
// As root (which initdb and mariadbd refuse) the servers run as the postgres and mysql accounts
// through runuser. A server that is not installed or does not start makes its tests skip.
//
//   ::testing::AddGlobalTestEnvironment(new velkor::test::DbServersEnvironment);
//   TEST(X, Y) { VELKOR_NEED_POSTGRES(); auto& pg = *velkor::test::PostgresServer::get(); ... }
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "bridge/result.h"

namespace velkor::test {

inline constexpr const char* kDbUser = "vk";
inline constexpr const char* kDbPassword = "p@ss:w/rd";

class PostgresServer {
 public:
  static PostgresServer* get();
  static const std::string& unavailable_reason();
  // Runs `sql` as the superuser in `database` over the socket; the output of psql, or its text.
  Result<std::string> admin_sql(const std::string& database, const std::string& sql) const;

  std::uint16_t port = 0;
  std::filesystem::path dir;

 private:
  friend class DbServersEnvironment;
  Result<void> start();
  void stop();
  bool started_ = false;
};

class MariaDbServer {
 public:
  static MariaDbServer* get();
  static const std::string& unavailable_reason();
  // Runs `sql` as vk over TCP; mysql's output, or its text.
  Result<std::string> sql(const std::string& sql) const;

  std::uint16_t port = 0;
  std::filesystem::path dir;

 private:
  friend class DbServersEnvironment;
  Result<void> start();
  void stop();
  pid_t pid_ = -1;
};

class DbServersEnvironment : public ::testing::Environment {
 public:
  void TearDown() override;
};

}  // namespace velkor::test

#define VELKOR_NEED_POSTGRES()                                                                                        \
  do {                                                                                                                \
    if (!::velkor::test::PostgresServer::get()) GTEST_SKIP() << ::velkor::test::PostgresServer::unavailable_reason(); \
  } while (0)

#define VELKOR_NEED_MARIADB()                                                                                       \
  do {                                                                                                              \
    if (!::velkor::test::MariaDbServer::get()) GTEST_SKIP() << ::velkor::test::MariaDbServer::unavailable_reason(); \
  } while (0)

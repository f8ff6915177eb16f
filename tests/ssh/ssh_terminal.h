/*
 * Runs the SSH commands through the bridge's table and reads their effect back from the events its
 * sink records, so a test sees what a page would see. SetUp puts the settings database and the SSH
 * state in place before registering the commands. A test then builds a config, gets a session id
 * from connect(), types with send() and polls with wait_output(). The ids gathered in `opened` are
 * what TearDown disconnects.
 */
#pragma once
// SSH terminals through the command bridge against the fixture's sshd.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/ssh_cmd.h"
#include "bridge/bridge_fixture.h"
#include "support/sshd_fixture.h"
#include "unit_env.h"

namespace velkor::test {

using Variant = Sshd::Variant;

class SshTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
    // SshUnitEnvironment must be set up by now: its static pointer is null until its SetUp has
    // run.
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    commands::ssh::register_commands(f.table);
  }
  void TearDown() override {
    // The result is dropped, so a session the test has already ended does not fail the teardown.
    for (const auto& id : opened) (void)f.call("ssh_disconnect", {{"sessionId", id}});
  }

  // Call this before building a config, which copies the port at that moment. A failed start ends
  // only this helper, not the calling test.
  void use(Variant v) {
    if (sshd->variant == v) return;
    auto r = sshd->start(v);
    ASSERT_TRUE(r) << r.error();
  }

  Json key_config() const {
    return {{"host", "127.0.0.1"},
            {"port", sshd->port},
            {"username", sshd->user},
            {"authType", "key"},
            {"keyPath", sshd->key_plain.string()}};
  }
  Json password_config() const {
    return {{"host", "127.0.0.1"},
            {"port", sshd->port},
            {"username", sshd->user},
            {"authType", "password"},
            {"passphrase", sshd->password}};
  }

  // Entries of `extra` become arguments beside "config", and one named "config" replaces it. Only
  // a session that did connect is noted for TearDown.
  Result<std::string> connect(const Json& config, Json extra = Json::object()) {
    Json args{{"config", config}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto r = f.call("ssh_connect", args);
    if (!r) return fail(r.error());
    auto id = r->get<std::string>();
    opened.push_back(id);
    return id;
  }

  void send(const std::string& id, const std::string& text) {
    auto r = f.call("ssh_send_input", {{"sessionId", id}, {"data", text}});
    ASSERT_TRUE(r) << r.error();
  }

  std::vector<Json> events(std::string_view name, const std::string& id) const {
    std::vector<Json> out;
    for (const auto& rec : f.sink->records()) {
      if (rec.kind == "event" && rec.name == name && rec.payload.value("session_id", "") == id)
        out.push_back(rec.payload);
    }
    return out;
  }

  std::string output(const std::string& id) const {
    std::string all;
    // The chunks are joined in the order recorded, so text split over two events is still found.
    for (const auto& e : events("ssh-output", id)) all += e["data"].get<std::string>();
    return all;
  }

  // Waits (up to a safety limit, never as a measurement) for `pred` to hold.
  template <class P>
  bool eventually(P pred, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
  }
  bool wait_output(const std::string& id, const std::string& needle,
                   std::chrono::seconds limit = std::chrono::seconds(20)) const {
    return eventually([&] { return output(id).find(needle) != std::string::npos; }, limit);
  }

  Sshd* sshd = nullptr;
  BridgeFixture f;
  std::shared_ptr<commands::ssh::SshState> state = std::make_shared<commands::ssh::SshState>();
  std::vector<std::string> opened;
};

}  // namespace velkor::test

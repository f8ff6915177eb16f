/*
 * Opens, feeds and closes SSH terminals, shows and resets host keys, and keeps the saved
 * connections in a database table. A connect builds a client record, lets it connect and then puts
 * it in the shared session map under the id it got; later calls find the record by that id, and a
 * disconnect takes it out. Secrets of saved connections pass through ssh_secrets, sealed on the
 * way in and opened when the list is read. Live sessions and saved rows meet only where a connect
 * stamps last_connected by host and user name. The registration at the end ties each function to
 * its argument names and lane.
 */
#include "commands/ssh_cmd.h"

#include <fmt/format.h>

#include "bridge/command_table.h"
#include "pty/pty.h"
#include "ssh/ssh.h"
#include "ssh_secrets/ssh_secrets.h"
#include "text/text.h"

namespace velkor::bridge {

Result<commands::ssh::SshConfig> Kind<commands::ssh::SshConfig>::from(const Json& v) {
  commands::ssh::SshConfig c;
  // One list serves both input shapes. Its order is the array order, host at index 0 and
  // passphrase at 5, so a new field here also changes the array form and the count of 6 checked
  // below.
  auto fields = [&](auto&& field) {
    field("host", c.host);
    field("port", c.port);
    field("username", c.username);
    field("authType", c.auth_type);
    field("keyPath", c.key_path);
    field("passphrase", c.passphrase);
  };
  if (v.is_array()) {
    if (v.size() != 6) return fail(invalid_value(v, "struct SshConfig with 6 elements"));
    std::size_t i = 0;
    std::optional<std::string> err;
    // Each member's own type picks its decoder. The field name is ignored here, since in an array
    // only the position counts.
    fields([&](std::string_view, auto& out) {
      using V = std::decay_t<decltype(out)>;
      const Json& item = v[i++];
      // The list cannot be stopped midway, so after the first error the remaining fields are
      // passed over and that first error is the one reported.
      if (err) return;
      auto r = Kind<V>::from(item);
      if (!r) err = r.error();
      else out = std::move(*r);
    });
    if (err) return fail(*err);
    return c;
  }
  if (!v.is_object()) return fail(invalid_type(v, "struct SshConfig"));
  RecordReader reader(v);
  fields(reader);
  if (reader.error()) return fail(*reader.error());
  return c;
}

}  // namespace velkor::bridge

namespace velkor::commands::ssh {

using velkor::db::ColumnType;
using velkor::db::Statement;
namespace client = velkor::ssh::client;

// Empty optionals are written as null, so the keys are there for every row. The passphrase is the
// opened secret when a row comes from get_ssh_connections, so this JSON must be handled as a
// secret.
void to_json(Json& j, const SshConnectionRow& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json{{"id", r.id},
           {"uniqueId", r.unique_id},
           {"name", r.name},
           {"host", r.host},
           {"port", r.port},
           {"username", r.username},
           {"authType", r.auth_type},
           {"keyPath", opt(r.key_path)},
           {"passphrase", opt(r.passphrase)},
           {"secretError", opt(r.secret_error)},
           {"defaultPath", opt(r.default_path)},
           {"mcpEnabled", r.mcp_enabled},
           {"lastConnected", opt(r.last_connected)}};
}

namespace {

// Two different answers: this one for an id that is not in the map or a record without the needed
// channel, the next for a record still in the map whose session has ended.
std::string not_ready(const std::string& id) { return fmt::format("SSH session '{}' not found or not ready", id); }
std::string closed(const std::string& id) { return fmt::format("SSH session '{}' not found (closed)", id); }

}  // namespace

namespace {

// Quoting holds against everything the shell reads, but the terminal acts on control characters
// before the shell sees the line: Ctrl-C (or Ctrl-U) drops what was typed so far, and what
// follows a line end then runs as a command of its own. C0, DEL and C1 (as UTF-8) are refused.
bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20, which
    // would refuse every non-ASCII folder name.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C1 is the pair C2 80 to C2 9F. So C2 85 is refused, while C2 A0 (a no-break space) and C3 A9
    // (é) pass. The length test keeps a C2 at the very end from reading past the text.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> change_folder_line(const std::optional<std::string>& cwd) {
  if (!cwd || cwd->empty() || *cwd == "/") return std::nullopt;
  // The screen is cleared only if cd succeeds, so the shell's message about a missing folder stays
  // visible. The line end makes the shell run the line at once.
  return fmt::format("cd {} && clear\n", text::shell_quote_path(*cwd));
}

Result<std::string> ssh_connect(AppHandle app, SshConfig config, std::optional<std::string> cwd,
                                std::optional<std::uint32_t> cols, std::optional<std::uint32_t> rows,
                                std::optional<std::string> tmux_session, Ssh state, Db db) {
  // Checked before anything is opened, so a refused folder leaves no connection behind.
  if (cwd && holds_control(*cwd)) {
    return fail("Invalid starting folder: it holds a control character, which the terminal would act on");
  }
  auto record = std::make_unique<client::SshClient>();
  client::ConnectRequest req;
  req.sessions = state->sessions;
  req.host = config.host;
  req.port = config.port;
  req.username = config.username;
  // Only the exact word "password" selects a password login; any other auth type treats the same
  // config field as the passphrase of the key.
  if (config.auth_type == "password") req.password = config.passphrase;
  else req.key_passphrase = config.passphrase;  // a saved secret of a key login opens the key
  req.key_path = config.key_path;
  req.app = app;
  req.tmux_session = tmux_session;
  req.cols = cols.value_or(80);
  req.rows = rows.value_or(24);
  req.timings = state->timings;
  auto id = record->connect(std::move(req));
  // On failure the record is dropped here and never enters the map, so no id points to a half-open
  // session.
  if (!id) return fail(id.error());

  // A re-attached tmux session may have any program in front: the change of folder is typed
  // only into a shell this connection made.
  if (auto line = change_folder_line(cwd); line && record->input && record->fresh_shell) {
    (void)record->input->send(*line);
  }
  // Inserted after the folder line was sent: input from ssh_send_input finds the session through
  // the map, so it cannot get ahead of that line. The move empties the local pointer, so nothing
  // below may use the record.
  state->sessions->insert(*id, std::move(record));

  if (auto conn = db->lock()) {
    // The config carries no row id, so host and user name decide: two saved rows that differ only
    // in port are both stamped, and a connection that was never saved stamps none.
    auto stmt = (*conn)->prepare(
        "UPDATE ssh_connections SET last_connected = CURRENT_TIMESTAMP WHERE host = ?1 AND username = ?2");
    if (stmt) {
      stmt->bind(1, std::string_view(config.host)).bind(2, std::string_view(config.username));
      (void)stmt->run();
    }
  } else {
    return fail(conn.error());
  }
  return *id;
}

Result<void> ssh_send_input(std::string session_id, std::string data, Ssh state) {
  // This is the answer that stands when the id is unknown and the callback does not run.
  Result<void> out = fail(not_ready(session_id));
  state->sessions->with(session_id, [&](client::SshClient& c) {
    // Tested first, so an ended session is reported as closed whatever state its channel is in.
    if (!c.alive->load()) out = fail(closed(session_id));
    else if (!c.input) out = fail(not_ready(session_id));
    else if (!c.input->send(std::move(data))) out = fail("Failed to send input: channel closed");
    else out = {};
  });
  return out;
}

Result<void> ssh_resize(std::string session_id, std::uint32_t cols, std::uint32_t rows, Ssh state) {
  // Same order of answers as in ssh_send_input, but the size travels through a channel of its own,
  // apart from the keystrokes.
  Result<void> out = fail(not_ready(session_id));
  state->sessions->with(session_id, [&](client::SshClient& c) {
    if (!c.alive->load()) out = fail(closed(session_id));
    else if (!c.resize) out = fail(not_ready(session_id));
    else if (!c.resize->send({cols, rows})) out = fail("Failed to send resize: channel closed");
    else out = {};
  });
  return out;
}

Result<void> ssh_disconnect(std::string session_id, Ssh state) {
  // Taking the record out first means later lookups by this id miss it. An unknown id is no error,
  // so a second disconnect succeeds too.
  if (auto record = state->sessions->take(session_id)) {
    // Raised before the connection is dropped, so code that reads the flag after the drop finds it
    // set.
    record->closing->exchange(true);
    if (record->connection) record->connection->disconnect();
    record.reset();
  }
  // Runs even when no record was found, so the modes kept under this id go in either case.
  pty::ModeTracker::instance().remove(session_id);
  return {};
}

Result<bool> ssh_session_alive(std::string session_id, Ssh state) {
  // An unknown session counts as not alive rather than as an error.
  bool alive = false;
  state->sessions->with(session_id, [&](client::SshClient& c) { alive = c.alive->load(); });
  return alive;
}

Result<std::optional<bool>> ssh_tmux_available(std::string session_id, Ssh state) {
  // Stays empty for an unknown session, so a caller must not read an empty answer as "no tmux".
  std::optional<bool> tmux;
  state->sessions->with(session_id, [&](client::SshClient& c) { tmux = c.tmux; });
  return tmux;
}

Result<std::optional<velkor::ssh::host_keys::SshHostKeyInfo>> ssh_host_key_info(std::string host, std::uint16_t port) {
  // Asks only the host_keys store. The known-hosts file, which ssh_host_key_reset clears as well,
  // may still hold an entry when this comes back empty.
  return velkor::ssh::host_keys::get(host, port);
}

Result<bool> ssh_host_key_reset(std::string host, std::uint16_t port) {
  auto stored = velkor::ssh::host_keys::forget(host, port);
  // A failure here leaves the file untouched, while a failure in the file step comes after the
  // store was already cleared; calling again then finishes the job.
  if (!stored) return fail(stored.error());
  // The SFTP sessions and tunnels trust the known-hosts file: one reset serves them all.
  auto in_file = velkor::ssh::known_hosts::forget(velkor::ssh::known_hosts::path(), host, port);
  if (!in_file) return fail(in_file.error());
  // True if either place held a key, so an entry found only in the file still counts as a reset.
  return *stored || *in_file;
}

// Reads the saved connections, latest first. A row with a value of an unexpected type is left out
// instead of failing the whole list.
Result<std::vector<SshConnectionRow>> get_ssh_connections(Db db) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(
      "SELECT id, unique_id, name, host, port, username, auth_type, key_path, passphrase, last_connected, "
      "default_path, COALESCE(mcp_enabled, 1) FROM ssh_connections ORDER BY last_connected DESC");
  if (!stmt) return fail(stmt.error());
  std::vector<SshConnectionRow> out;
  // SQLite columns can hold values of other types than declared, so the stored type is checked
  // before a value is read. The numbers used below are positions in the SELECT list and must move
  // with it.
  auto text = [&](int c) { return stmt->column_type(c) == ColumnType::Text; };
  // Null gives an empty optional and text gives its value; false means another type, and the
  // caller then skips the row.
  auto opt_text = [&](int c, std::optional<std::string>& v) {
    auto t = stmt->column_type(c);
    if (t == ColumnType::Null) v.reset();
    else if (t == ColumnType::Text) v = stmt->column_text(c);
    else return false;
    return true;
  };
  for (;;) {
    auto row = stmt->step();
    // A failure while stepping ends the list with what was read.
    if (!row || !*row) break;
    SshConnectionRow r;
    std::optional<std::string> secret;
    if (!opt_text(8, secret)) continue;
    if (secret && !secret->empty()) {
      // A secret that cannot be opened does not hide the connection: the row is still listed,
      // without a passphrase and with secret_error set. A null or empty secret sets neither.
      if (auto plain = ssh_secrets::decrypt(*secret)) r.passphrase = std::move(*plain);
      else r.secret_error = "the saved secret could not be unlocked (keychain access or corrupt data)";
    }
    if (stmt->column_type(0) != ColumnType::Integer || !text(1) || !text(2) || !text(3) || !text(5) || !text(6))
      continue;
    if (stmt->column_type(4) != ColumnType::Integer || stmt->column_type(11) != ColumnType::Integer) continue;
    auto port = stmt->column_int64(4);
    // Checked before the cast to 16 bits, which would otherwise turn 65558 into 22.
    if (port < 0 || port > 65535) continue;
    if (!opt_text(7, r.key_path) || !opt_text(9, r.last_connected) || !opt_text(10, r.default_path)) continue;
    r.id = stmt->column_int64(0);
    r.unique_id = stmt->column_text(1);
    r.name = stmt->column_text(2);
    r.host = stmt->column_text(3);
    r.port = static_cast<std::uint16_t>(port);
    r.username = stmt->column_text(5);
    r.auth_type = stmt->column_text(6);
    r.mcp_enabled = stmt->column_int64(11) != 0;
    out.push_back(std::move(r));
  }
  return out;
}

// With an id this updates that row, without one it inserts a new row; both return the row's id.
Result<std::int64_t> save_ssh_connection(Db db, std::string name, std::string host, std::uint16_t port,
                                         std::string username, std::string auth_type,
                                         std::optional<bridge::PathArg> key_path, std::optional<std::string> passphrase,
                                         std::optional<std::string> default_path, std::optional<bool> mcp_enabled,
                                         std::optional<std::int64_t> id) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  std::optional<std::string> secret = passphrase;
  // An empty passphrase is stored as it is, without sealing. An update writes this column in
  // either case, so leaving the passphrase out does not keep the saved one.
  if (passphrase && !passphrase->empty()) {
    auto sealed = ssh_secrets::encrypt_if_needed(*passphrase);
    // If sealing fails the save stops before any write, so the plain secret is not stored in its
    // place.
    if (!sealed) return fail(fmt::format("The saved secret cannot be stored: {}", sealed.error()));
    secret = std::move(*sealed);
  }
  // Worked out again from the name and id on each save, so renaming a connection may change its
  // unique_id.
  auto unique = velkor::db::make_unique_id(**conn, name, id);
  if (!unique) return fail(unique.error());
  // Without a folder "/" is stored, which change_folder_line treats as no change of folder.
  std::string path = default_path.value_or("/");
  // Binds ?1 to ?9, which must mean the same in both statements. From ?10 on they differ: the
  // update has the row id there, the insert mcp_enabled.
  auto bind_common = [&](Statement& s) {
    s.bind(1, std::string_view(name)).bind(2, std::string_view(host)).bind(3, static_cast<std::int64_t>(port));
    s.bind(4, std::string_view(username)).bind(5, std::string_view(auth_type)).bind(6, key_path).bind(7, secret);
    s.bind(8, std::string_view(path)).bind(9, std::string_view(*unique));
  };
  if (id) {
    auto stmt = (*conn)->prepare(
        "UPDATE ssh_connections SET name=?1, host=?2, port=?3, username=?4, auth_type=?5, key_path=?6, "
        "passphrase=?7, default_path=?8, unique_id=?9, mcp_enabled=COALESCE(?11, mcp_enabled) WHERE id=?10");
    if (!stmt) return fail(stmt.error());
    bind_common(*stmt);
    stmt->bind(10, *id);
    if (mcp_enabled) stmt->bind(11, static_cast<std::int64_t>(*mcp_enabled));
    else stmt->bind_null(11);
    if (auto r = stmt->run(); !r) return fail(r.error());
    // An edit of a connection deleted meanwhile must not look like it was saved.
    if ((*conn)->changes() == 0) return fail(fmt::format("SSH connection {} does not exist", *id));
    return *id;
  }
  auto stmt = (*conn)->prepare(
      "INSERT INTO ssh_connections (name, host, port, username, auth_type, key_path, passphrase, default_path, "
      "unique_id, mcp_enabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!stmt) return fail(stmt.error());
  bind_common(*stmt);
  // A new row has no earlier flag to keep, so a missing value becomes true.
  stmt->bind(10, static_cast<std::int64_t>(mcp_enabled.value_or(true)));
  if (auto r = stmt->run(); !r) return fail(r.error());
  // Read while the connection is still held, so it names the row just inserted.
  return (*conn)->last_insert_rowid();
}

Result<void> delete_ssh_connection(Db db, std::int64_t id) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("DELETE FROM ssh_connections WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, id);
  // Deleting an id that does not exist succeeds, unlike updating one. Open sessions are not
  // touched.
  return stmt->run();
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  // The names follow the order of the function's parameters, so a change to a signature needs the
  // same change in its keys.
  t.add<&ssh_connect>("ssh_connect", Lane::Async,
                      keys("app", "config", "cwd", "cols", "rows", "tmuxSession", "sshState", "dbState"));
  // Asynchronous for the interface, yet in order per session on the session's own terminal lane:
  // keystrokes never wait for a free pool worker, and never overtake one another.
  const auto terminal = bridge::on_terminal("sessionId");
  t.add<&ssh_send_input>("ssh_send_input", Lane::Async, keys("sessionId", "data", "sshState"), terminal);
  t.add<&ssh_resize>("ssh_resize", Lane::Async, keys("sessionId", "cols", "rows", "sshState"), terminal);
  // Registered without the terminal lane, so a disconnect does not take its turn behind keystrokes
  // queued for the session.
  t.add<&ssh_disconnect>("ssh_disconnect", Lane::Async, keys("sessionId", "sshState"));
  t.add<&ssh_session_alive>("ssh_session_alive", Lane::Sync, keys("sessionId", "sshState"));
  t.add<&ssh_tmux_available>("ssh_tmux_available", Lane::Sync, keys("sessionId", "sshState"));
  t.add<&ssh_host_key_info>("ssh_host_key_info", Lane::Sync, keys("host", "port"));
  t.add<&ssh_host_key_reset>("ssh_host_key_reset", Lane::Sync, keys("host", "port"));
  t.add<&get_ssh_connections>("get_ssh_connections", Lane::Sync, keys("dbState"));
  t.add<&save_ssh_connection>("save_ssh_connection", Lane::Sync,
                              keys("dbState", "name", "host", "port", "username", "authType", "keyPath", "passphrase",
                                   "defaultPath", "mcpEnabled", "id"));
  t.add<&delete_ssh_connection>("delete_ssh_connection", Lane::Sync, keys("dbState", "id"));
}

}  // namespace velkor::commands::ssh

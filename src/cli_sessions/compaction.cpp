// OpenCode's own compaction of a session, asked of a temporary `opencode serve` on the loopback.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "db/db.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;
namespace process = platform::process;

namespace {
// Wait given to each opening of OpenCode's store here, since the running server may be writing to
// it while it is read.
constexpr std::chrono::milliseconds COUNT_BUSY{5000};

// A failed query and a missing row both give 0, so callers can add and compare counts without
// handling errors.
std::int64_t count_of(db::Connection& conn, std::string_view sql, std::string_view session_id) {
  auto n = conn.query_value<std::int64_t>(sql, session_id);
  return n ? *n : 0;
}

// A free loopback port: bound, read and released (another process may take it meanwhile).
Result<std::uint16_t> free_port() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(platform::os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the zeroed struct, which asks the kernel to choose a free one;
  // getsockname then reads the choice back.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(platform::os_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(platform::os_error(errno));
  // The port comes in network byte order: 8080 read raw on a little-endian machine would be 36895.
  return ntohs(addr.sin_port);
}

// The server, owned: its output read and dropped so it never blocks on a full pipe, and on every
// way out its group killed, itself reaped and the reader joined.
class Server {
 public:
  // The thread is started in the body, when child_ and stop_ are already built, because discard()
  // uses both at once.
  explicit Server(process::StartedChild child) : child_(std::move(child)) {
    reader_ = std::thread([this] { discard(); });
  }
  ~Server() {
    // The guard matters for the negated pid: kill(-1) would signal every process the user may
    // signal, and 0 would mean our own group.
    if (child_.pid >= 2) {
      ::kill(-child_.pid, SIGKILL);
      ::kill(child_.pid, SIGKILL);
      (void)process::wait_exited(child_.pid);
      // The reap comes after the signals: until it, the kernel keeps the pid reserved, so they
      // cannot land on a stranger that was given the same number.
      process::reap_child(child_.pid);
    }
    // The mark goes up before the join, and the reader sees it within one 100 ms poll. Without the
    // join, destroying a running std::thread would terminate the program.
    stop_.store(true);
    reader_.join();
  }
  // A copy would kill and reap the same child twice. No move exists either, which the reader
  // needs: its thread holds `this`.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Asks without blocking. An error from the wait counts as exited, so the startup loop gives up
  // instead of probing a process it cannot follow.
  bool exited() const {
    auto ended = process::wait_exited(child_.pid, false);
    return !ended || ended->has_value();
  }

 private:
  void discard() {
    std::array<pollfd, 2> fds{{{child_.out.get(), POLLIN, 0}, {child_.err.get(), POLLIN, 0}}};
    char buf[4096];
    // A helper that escaped the group may hold the pipes: the stop mark ends the reading anyway.
    while (!stop_.load() && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
      // The time limit is what lets a silent server's reader come back to look at stop_.
      int ready = ::poll(fds.data(), fds.size(), 100);
      if (ready <= 0) continue;
      for (auto& f : fds) {
        if (f.fd < 0 || f.revents == 0) continue;
        // poll ignores negative descriptors, so -1 retires a finished stream while the other is
        // still read. Left in place, a closed pipe would be reported ready at every pass and the
        // loop would spin.
        if (::read(f.fd, buf, sizeof buf) <= 0) f.fd = -1;
      }
    }
  }

  process::StartedChild child_;
  // Set by the destroying thread and read by the reader, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread reader_;
};
}  // namespace

// Adds the compactions recorded in `message` to those in `session_message`, when that table
// exists. A store that cannot be opened gives 0. compact_opencode uses the number only to see it
// grow.
std::int64_t opencode_compaction_count_in(std::string_view session_id) {
  auto conn = open_agent_store(opencode_db_path(), COUNT_BUSY);
  if (!conn) return 0;
  std::int64_t n = count_of(
      *conn, "SELECT COUNT(*) FROM message WHERE session_id = ?1 AND json_extract(data, '$.mode') = 'compaction'",
      session_id);
  if (table_exists(*conn, "session_message")) {
    n += count_of(*conn, "SELECT COUNT(*) FROM session_message WHERE session_id = ?1 AND type = 'compaction'",
                  session_id);
  }
  return n;
}

// The provider comes first in the pair and the model second. The newest user row of
// `session_message` is tried, then its newest assistant row, then the newest user row of
// `message`.
std::optional<std::pair<std::string, std::string>> opencode_session_model_in(db::Connection& conn,
                                                                             std::string_view session_id) {
  // The two tables name the model's id differently, so the key is passed in: with "id",
  // {"model":{"providerID":"p","id":"m"}} gives {"p","m"}. Text that is not JSON parses to a
  // discarded value, which is no object and gives none.
  auto model_of = [](const std::string& data,
                     const char* id_key) -> std::optional<std::pair<std::string, std::string>> {
    const auto v = nlohmann::json::parse(data, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    auto m = v.find("model");
    if (m == v.end() || !m->is_object()) return std::nullopt;
    auto p = m->find("providerID");
    auto i = m->find(id_key);
    if (p == m->end() || i == m->end() || !p->is_string() || !i->is_string()) return std::nullopt;
    return std::pair{p->get<std::string>(), i->get<std::string>()};
  };
  auto first_text = [&](std::string_view sql, std::string_view a,
                        std::optional<std::string_view> b) -> std::optional<std::string> {
    auto st = conn.prepare(sql);
    if (!st) return std::nullopt;
    st->bind(1, a);
    // Bound only when given: the query on `message` has no second parameter.
    if (b) st->bind(2, *b);
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return std::nullopt;
    return st->column_text(0);
  };
  if (table_exists(conn, "session_message")) {
    for (std::string_view type : {"user", "assistant"}) {
      auto data = first_text(
          "SELECT data FROM session_message WHERE session_id = ?1 AND type = ?2 AND json_extract(data, '$.model.id') "
          "IS NOT NULL ORDER BY seq DESC LIMIT 1",
          session_id, type);
      // The SQL checks only that the model has an id; a row without a text providerID still fails
      // in model_of, and the search goes on to the next type.
      if (data) {
        if (auto m = model_of(*data, "id")) return m;
      }
    }
  }
  auto data = first_text(
      "SELECT data FROM message WHERE session_id = ?1 AND json_extract(data, '$.role') = 'user' AND "
      "json_extract(data, '$.model.modelID') IS NOT NULL ORDER BY time_created DESC LIMIT 1",
      session_id, std::nullopt);
  if (data) return model_of(*data, "modelID");
  return std::nullopt;
}

// Starts a server, waits until it answers, asks it to summarize the session, then watches the
// store until a new compaction shows up. Success means the store has it, not merely that the
// request was accepted.
Result<void> compact_opencode(std::string_view path, std::string_view session_id, const CompactServices& sv) {
  // The id becomes a path segment of the URL: "." and ".." would survive its encoding.
  if (!is_safe_session_id(session_id) || session_id == "." || session_id == "..") return fail("Invalid session id");
  auto binary = sv.resolve("opencode");
  if (!binary) return fail(std::move(binary.error()));
  const fs::path folder = path.empty() ? bin_resolver::home_dir() : fs::path(std::string(path));
  auto port = free_port();
  if (!port) return fail(std::move(port.error()));

  process::Options options;
  options.cwd = folder;
  bin_resolver::ProcessCommand command;
  bin_resolver::with_user_path(command);
  options.env = command.env;
  // Filled with the errno of a failed start, which is preferred in the message; when it stays 0,
  // the child's own error text is used.
  int start_error = 0;
  options.start_error = &start_error;
  auto child = process::start_child(binary->string(), {"serve", "--port", std::to_string(*port)}, options);
  if (!child) {
    return fail(fmt::format("Failed to start opencode server ({}): {}", binary->string(),
                            start_error != 0 ? platform::os_error(start_error) : child.error()));
  }
  // From here every return, success included, ends the server through this destructor, so the wait
  // for the checkpoint must happen inside this function.
  Server server(std::move(*child));
  const std::string base = fmt::format("http://127.0.0.1:{}", *port);

  bool ready = false;
  for (int i = 0; i < sv.ready_tries && !ready; ++i) {
    // Checked at each try, so a server that dies early is reported at once instead of after all
    // the tries.
    if (server.exited()) return fail("opencode server exited during startup");
    auto r = sv.http("GET", base + "/session", "", std::min(sv.ready_timeout, sv.request_timeout));
    if (r && r->status >= 200 && r->status <= 299) ready = true;
    else std::this_thread::sleep_for(sv.ready_pause);
  }
  if (!ready) return fail("opencode server did not become ready");

  std::optional<std::pair<std::string, std::string>> model;
  if (auto conn = open_agent_store(opencode_db_path(), COUNT_BUSY))
    model = opencode_session_model_in(*conn, session_id);
  if (!model) return fail("Could not resolve the session model");

  // Counted before the request: a compaction already finished would otherwise be part of the
  // baseline and the wait below would never see a rise. With 2 before, a count of 3 ends it.
  const std::int64_t before = opencode_compaction_count_in(session_id);
  std::string url = base + "/session/" + text::percent_encode(session_id) + "/summarize";
  if (!path.empty()) url += "?directory=" + text::percent_encode(path);
  nlohmann::ordered_json body;
  body["auto"] = false;
  body["modelID"] = model->second;
  body["providerID"] = model->first;
  // Invalid UTF-8 is replaced while dumping; the default handler would throw.
  auto r = sv.http("POST", url, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                   sv.request_timeout);
  if (!r) return fail(fmt::format("Summarize request failed: {}", r.error()));
  if (r->status < 200 || r->status > 299) {
    return fail(fmt::format("Summarize failed ({} {}): {}", r->status, r->status_text,
                            first_chars(platform::utf8_lossy(r->body), 300)));
  }
  for (int i = 0; i < sv.checkpoint_tries; ++i) {
    if (opencode_compaction_count_in(session_id) > before) return {};
    std::this_thread::sleep_for(sv.checkpoint_pause);
  }
  return fail("Timed out waiting for the compaction checkpoint");
}

// Refuses a blank session id first, then any agent other than OpenCode, before a process is
// started.
Result<void> compact_session(std::string_view agent, std::string_view path, std::string_view session_id,
                             const CompactServices& sv) {
  if (text::trim(session_id).empty()) return fail("No session to compact");
  if (!agent_of(agent).is(AgentKind::OpenCode)) return fail(fmt::format("{} has no native compaction", agent));
  return compact_opencode(path, session_id, sv);
}

}  // namespace velkor::cli_sessions

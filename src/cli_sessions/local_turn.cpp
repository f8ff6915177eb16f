#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/agy_turn.h"
#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

namespace process = platform::process;
using Steps = std::vector<CliContinueStep>;

std::optional<std::string> unless_blank(const std::optional<std::string>& v) {
  if (v && !text::trim(*v).empty()) return v;
  return std::nullopt;
}

void send(const AppHandle* app, std::string_view request_id, std::string_view kind, std::string_view op,
          const std::optional<std::string>& part_id = std::nullopt,
          const std::optional<std::string>& delta = std::nullopt, const std::optional<std::string>& tool = std::nullopt,
          std::optional<bool> success = std::nullopt, const std::optional<std::string>& output = std::nullopt,
          const std::optional<std::string>& session_id = std::nullopt) {
  if (app != nullptr) stream_event(*app, request_id, kind, op, part_id, delta, tool, success, output, session_id);
}

std::string part_name(std::size_t i) { return "p" + std::to_string(i); }

// Everything a pipe gives until its end, the first `cap` bytes kept; a read error ends it with
// what came so far. Bytes that are not UTF-8 become U+FFFD, so an agent's error text in another
// encoding still reaches the user.
std::string drain(platform::UniqueFd fd, std::size_t cap) {
  std::string out;
  std::array<char, 8192> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < cap) out.append(buf.data(), std::min(static_cast<std::size_t>(n), cap - out.size()));
  }
  return platform::utf8_lossy(out);
}

// The agent's standard output, line by line, until its end, or until the agent has ended and what
// it wrote is read: a helper it left behind holding the pipe does not keep the turn open.
void read_lines(process::StartedChild& child, const std::function<void(std::string)>& on_line) {
  LineReader reader;
  std::array<char, 8192> buf;
  const int out = child.out.get();
  // Non-blocking, so that once the agent has ended its last bytes are taken without waiting on a
  // helper that still holds the pipe.
  ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
  bool exited = false;
  for (;;) {
    if (!exited) {
      std::array<pollfd, 2> fds{{{out, POLLIN, 0}, {child.exited.get(), POLLIN, 0}}};
      const bool pidfd = static_cast<bool>(child.exited);
      // Without an exit descriptor the agent's end is looked for every 100 ms.
      int ready = ::poll(fds.data(), pidfd ? 2 : 1, pidfd ? -1 : 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (!pidfd || fds[1].revents) {
        auto ended = process::wait_exited(child.pid, false);
        exited = ended && *ended;
      }
    }
    ssize_t n = ::read(out, buf.data(), buf.size());
    if (n > 0) {
      reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), on_line);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !exited) continue;
    // The end of the output, a read error, or an ended agent whose output is all read.
    break;
  }
  reader.finish(on_line);
  child.out.reset();
}

// Ends what is left of the run's group and of its marked processes and reaps its leader, once; the caller holds the
// run's lock, so no stop can signal between the reaping and the mark.
void kill_and_reap_locked(CliRun& run) {
  if (run.reaped || run.pid < 2) return;
  ::kill(-run.pid, SIGKILL);
  process::reap_child(run.pid);
  run.reaped = true;
  // What the agent left running outside its group (a tool in a session of its own) ends with the
  // turn as the group does.
  process::signal_marked(run.mark, SIGKILL);
}

// Learns of the agent's end, then ends what is left of its group and reaps it.
Result<process::ExitStatus> end_child(CliRun& run) {
  auto ended = process::wait_exited(run.pid);
  std::lock_guard lock(run.mu);
  if (!ended) {
    if (run.pid >= 2) ::kill(-run.pid, SIGKILL);
    return fail(std::move(ended.error()));
  }
  kill_and_reap_locked(run);
  return **ended;
}

// The agent's process and the thread draining its standard error, owned together: on a way out
// that did not end the agent (an exception), its group is ended and it is reaped before the
// thread is joined, so the join never waits on an agent that keeps running.
struct Owned {
  std::shared_ptr<CliRun> run;
  std::thread err_reader;
  ~Owned() {
    if (run) {
      std::lock_guard lock(run->mu);
      kill_and_reap_locked(*run);
    }
    if (err_reader.joinable()) err_reader.join();
  }
};

// What the agent reads on its standard input, written on a thread of its own; `finish` (once the
// agent has ended, and on every way out) ends a write that nothing reads any more.
struct InputWriter {
  platform::UniqueFd fd;
  std::thread thread;
  void start(platform::UniqueFd in, std::string input) {
    fd = std::move(in);
    if (fd) thread = std::thread([in = fd.get(), input = std::move(input)] { process::send_input(in, input); });
  }
  void finish() {
    if (fd) process::stop_input(fd.get());
    if (thread.joinable()) thread.join();
    fd.reset();
  }
  ~InputWriter() { finish(); }
};

// The poll's thread, ended on every way out: the done flag first, so it ends after one more round.
struct PollThread {
  PollShared* shared = nullptr;
  std::thread thread;
  void finish() {
    if (shared) shared->done.store(true);
    if (thread.joinable()) thread.join();
  }
  ~PollThread() { finish(); }
};

std::int64_t wall_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

bool visible(const Steps& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const CliContinueStep& s) {
    return (s.kind == "tool" || s.kind == "thinking" || s.kind == "assistant") && !text::trim(s.content).empty();
  });
}

bool rerun_wanted(const Steps& steps, const process::ExitStatus& exit, std::string_view agent) {
  if (!agent_of(agent).is(AgentKind::OpenCode) || steps.empty() || exit.success()) return false;
  const bool failed =
      std::any_of(steps.begin(), steps.end(), [](const CliContinueStep& s) { return s.success == false; });
  const bool chatter = std::all_of(steps.begin(), steps.end(), [](const CliContinueStep& s) {
    return s.kind == "ask" || s.kind == "todo" || s.kind == "usage" || s.kind == "assistant";
  });
  return failed && chatter;
}

// OpenCode once more without its session, in a group of its own that takes over the turn's entry,
// so that a stop still ends it. Its steps, or nothing when it could not run.
std::optional<Steps> opencode_rerun(const std::string& program, const std::vector<std::string>& args,
                                    const process::Options& options, CliRun& run, std::size_t max_out) {
  auto child = process::start_child(program, args, options);
  if (!child) return std::nullopt;
  {
    std::lock_guard lock(run.mu);
    run.pid = child->pid;
    run.reaped = false;
  }
  std::string err;
  // The turn's entry keeps this run; `owned` ends it only on an exception.
  Owned owned{std::shared_ptr<CliRun>(std::shared_ptr<CliRun>(), &run), {}};
  owned.err_reader = std::thread([&err, fd = std::move(child->err)]() mutable { err = drain(std::move(fd), 1 << 20); });
  InputWriter input;
  input.start(std::move(child->in), options.input.value_or(std::string()));
  std::string out = drain(std::move(child->out), max_out);
  (void)end_child(run);
  input.finish();
  owned.err_reader.join();
  return parse_opencode_run_json(out);
}

bool rerun_answered(const Steps& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const CliContinueStep& s) {
    return s.kind == "assistant" && s.success != false && !s.content.starts_with("Error:");
  });
}

}  // namespace

Result<Steps> run_local_turn(const AppHandle* app, const TurnRequest& req, const TurnServices& sv) {
  const std::string& rid = req.request_id;
  if (rid.empty()) app = nullptr;
  const Agent who = agent_of(req.agent);
  const bool agy = who.is(AgentKind::Antigravity);

  // Preparation: nothing is started yet.
  const auto session = unless_blank(req.session_id);
  const auto model = unless_blank(req.model_id);
  if (auto ids = check_headless_ids(session, model); !ids) return fail(std::move(ids.error()));
  // OpenCode continues a session only in the folder it was recorded in: from its project's
  // worktree above it, the turn is done but the program never ends.
  std::string dir = req.path;
  if (who.is(AgentKind::OpenCode) && session) {
    std::error_code ec;
    if (auto recorded = opencode_session_directory(*session);
        recorded && std::filesystem::is_directory(*recorded, ec)) {
      dir = *recorded;
    }
  }
  const std::filesystem::path folder = dir.empty() ? bin_resolver::home_dir() : std::filesystem::path(dir);
  bool auto_approve = req.auto_approve.value_or(false);
  if (agy && !req.auto_approve) auto_approve = agy_turn::auto_approve_from_index(sv.agy_index, session);
  const auto policy = load_tool_policy();
  const bool is_json = is_json_agent(req.agent);
  const bool live_poll = who.is(AgentKind::OpenCode) && is_json;
  const auto generation = who.is(AgentKind::OpenCode) ? detect_opencode_gen(sv.opencode_probe) : OpencodeGen::First;
  auto args = build_headless_args(req.agent, req.message, session, model, req.variant, dir, policy, generation,
                                  auto_approve, req.project, sv.project_lookup);
  if (!args) return fail(fmt::format("Headless continue not supported for {}", req.agent));
  auto program = sv.resolve_program(req.agent);
  if (!program) return fail(std::move(program.error()));

  // Start.
  process::Options options;
  options.cwd = folder;
  bin_resolver::ProcessCommand command;
  bin_resolver::with_user_path(command);
  for (auto& [name, value] : headless_env(req.agent)) command.env[name] = value;
  options.env = command.env;
  options.input = headless_input(req.agent, req.message);
  // Every process of the turn carries its mark, wherever it goes.
  const std::string mark = process::new_run_mark();
  options.env[process::kRunMarkVariable] = mark;
  int start_error = 0;
  options.start_error = &start_error;
  if (agy && sv.rotate_accounts) sv.rotate_accounts();
  // Cline names no session in its output and cannot resume one headless: the session of the turn
  // is the one it writes for the folder from now on that holds the turn's prompt, a new one even
  // when the chat continues one.
  const bool cline = who.is(AgentKind::Cline);
  const double turn_start = static_cast<double>(wall_ms()) / 1000.0;
  auto child = process::start_child(program->string(), *args, options);
  if (!child) {
    return fail(fmt::format("Failed to start {} ({}): {}", req.agent, program->string(),
                            start_error != 0 ? platform::os_error(start_error) : child.error()));
  }
  auto run = std::make_shared<CliRun>();
  run->pid = child->pid;
  run->mark = mark;
  std::string err_text;
  Owned owned{run, {}};
  CliRunGuard guard(rid, run);
  owned.err_reader = std::thread(
      [&err_text, fd = std::move(child->err), cap = sv.max_err]() mutable { err_text = drain(std::move(fd), cap); });
  InputWriter input;
  input.start(std::move(child->in), options.input.value_or(std::string()));

  std::optional<std::string> known_session = cline ? std::nullopt : session;
  if (known_session)
    send(app, rid, "", "session", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, session);
  // What the OpenCode poll shares with this turn; its thread reads the store beside the output.
  PollShared shared;
  shared.session = session;
  shared.start_ms = wall_ms();
  shared.last_output_ms.store(shared.start_ms);
  shared.run = run;
  auto seen = shared.seen;
  PollThread poll;
  if (live_poll) {
    poll.shared = &shared;
    poll.thread = std::thread(
        [app, rid, &shared, limits = sv.poll_limits] { opencode_live_tool_poll(app, rid, shared, limits); });
  }

  agy_turn::State agy_state;
  const agy_turn::IndexWrite index_write{sv.agy_index, req.path, req.message, model, auto_approve, req.project};
  LiveStepStream stream(app, rid, seen, sv.clock, sv.max_step_bytes);
  LineParseState parse_state;

  auto announce = [&](const std::string& id) {
    known_session = id;
    send(app, rid, "", "session", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, id);
  };
  std::int64_t cline_looked_ms = 0;
  auto look_for_cline_session = [&](bool last) {
    if (!cline || known_session) return;
    // The folder is looked for at most every 250 ms while the turn runs.
    const auto now = wall_ms();
    if (!last && now - cline_looked_ms < 250) return;
    cline_looked_ms = now;
    if (auto id = find_new_cline_session(folder.string(), turn_start, req.message)) announce(*id);
  };

  // Reading the output.
  read_lines(*child, [&](std::string line) {
    if (text::trim(line).empty()) return;
    shared.last_output_ms.store(wall_ms());
    look_for_cline_session(false);
    // A text agent's line is its answer, which never names the turn's session.
    if (!known_session && is_json) {
      if (auto id = extract_session_id(line)) {
        known_session = id;
        {
          std::lock_guard lock(shared.session_mu);
          shared.session = id;
        }
        send(app, rid, "", "session", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, id);
        if (agy) agy_turn::record(index_write, *id, stream.steps());
      }
    }
    if (agy) agy_turn::on_line(agy_state, app, rid, line);
    Steps steps;
    if (!is_json)
      steps.push_back(CliContinueStep{"assistant", line, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    else steps = parse_cli_line(req.agent, line, &parse_state);
    if (steps.empty()) return;
    if (agy) agy_turn::after_parse(agy_state, app, rid, steps);
    for (auto& s : steps) stream.push(std::move(s));
    stream.end_of_line();
  });

  // End of the turn.
  stream.finish();
  auto exit = end_child(*run);
  input.finish();
  look_for_cline_session(true);
  if (cline && known_session && session) (void)cline_link_session(*session, *known_session);
  if (!exit) {
    // The group is ended already; the reader ends with its pipe.
    owned.err_reader.join();
    return fail(std::move(exit.error()));
  }
  if (agy && sv.rotate_accounts) sv.rotate_accounts();
  owned.err_reader.join();
  if (!known_session) {
    if (auto id = text_turn_session(req.agent, err_text, folder.string(), req.message, turn_start)) announce(*id);
  }
  poll.finish();
  Steps steps = stream.take_steps();
  {
    // The steps the poll replayed from the store, each id once.
    std::lock_guard lock(shared.tail_mu);
    for (auto& s : shared.tail) {
      const bool held =
          s.id && std::any_of(steps.begin(), steps.end(), [&](const CliContinueStep& t) { return t.id == s.id; });
      if (!held) steps.push_back(std::move(s));
    }
  }

  const std::optional<std::string> agy_session = known_session ? known_session : req.session_id;
  if (agy) agy_turn::finish(agy_state, index_write, agy_session, steps);

  // A turn the user stopped ends with what came before the stop, and says so in its "done" (success
  // false): no second run of the prompt, no placeholder answer, no error text of the agent's end.
  bool stopped = run_stopped(*run);
  if (!stopped && rerun_wanted(steps, *exit, req.agent)) {
    auto again = build_headless_args(req.agent, req.message, std::nullopt, model, req.variant, req.path, policy,
                                     generation, false, std::nullopt, sv.project_lookup);
    std::optional<Steps> rerun;
    if (again) rerun = opencode_rerun(program->string(), *again, options, *run, sv.max_rerun_out);
    if (rerun && rerun_answered(*rerun)) {
      steps = std::move(*rerun);
      send(app, rid, "", "reset");
      for (std::size_t i = 0; i < steps.size(); ++i) {
        send(app, rid, steps[i].kind, "start", part_name(i), steps[i].content, steps[i].tool);
        if (steps[i].kind == "tool") {
          send(app, rid, "tool", "end", part_name(i), std::nullopt, std::nullopt, steps[i].success, steps[i].output);
        }
      }
    }
  }

  stopped = stopped || run_stopped(*run);
  if (stopped && known_session) note_stopped_session(*known_session, wall_ms());
  if (!visible(steps) && !stopped) {
    if (exit->success()) {
      const std::size_t i = steps.size();
      steps.push_back(
          CliContinueStep{"assistant", "(no output)", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      send(app, rid, "assistant", "start", part_name(i), std::string("(no output)"));
    } else {
      if (agy && agy_session) agy_turn::record(index_write, *agy_session, steps);
      auto failure = agent_failure_text(req.agent, err_text);
      if (failure.empty()) return fail(std::string("(no output)"));
      return fail(std::string(first_chars(failure, 500)));
    }
  }
  send(app, rid, "", "done", std::nullopt, std::nullopt, std::nullopt,
       stopped ? std::optional<bool>(false) : std::nullopt, std::nullopt, known_session);
  return steps;
}

}  // namespace velkor::cli_sessions

#include "pty/pty_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pty/child.h"
#include "pty/controller.h"
#include "pty/mode_tracker.h"
#include "pty/utf8_stream.h"
#include "text/text.h"

namespace velkor::pty {
namespace {

// At most this much output becomes one event.
constexpr std::size_t kBatchCap = 64 * 1024;
// At most this much waits for the reader, in batches of kBatchCap: the drain reads on while the
// reader makes an event of one batch and while it wakes for the next.
constexpr std::size_t kHoldCap = 4 * kBatchCap;
// A terminal hands out a few KiB a read.
constexpr std::size_t kReadSize = 16 * 1024;
// A batch this large means output is streaming; then the next batch may fill for this long.
constexpr std::size_t kStreamBatch = 4 * 1024;
constexpr auto kStreamFill = std::chrono::milliseconds(2);
// How long the reader waits at the gate before it looks for a kill and asks again.
constexpr auto kGateWait = std::chrono::milliseconds(100);
// A take smaller than kStreamBatch this long after the terminal's last one (a keystroke's echo)
// is lone, and the gate is told so: a page backlogged by another terminal's flood would
// otherwise hold it until the flood's output drains. Such takes come at most once in this long,
// a few KiB each.
constexpr auto kLoneQuiet = std::chrono::milliseconds(20);

void emit_safely(const Emitter& emit, std::string_view event, const Json& payload) {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
    // A listener that fails must not end the terminal's threads.
  }
}

// Output read from the terminal and not yet taken by the emitter: batches of at most kBatchCap
// bytes in the order read, the last one filling.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;  // more bytes, a full batch, the end, or room again
  std::deque<std::string> batches;
  std::size_t size = 0;  // bytes in all the batches
  bool ended = false;    // the terminal closed or failed; nothing more will come

  bool front_full() const { return !batches.empty() && batches.front().size() >= kBatchCap; }

  // Appends what a read brought; whether the reader should hear of it (the first bytes after none,
  // or a batch filled).
  bool add(std::string_view in) {
    bool wake = size == 0;
    size += in.size();
    while (!in.empty()) {
      if (batches.empty() || batches.back().size() >= kBatchCap) {
        batches.emplace_back().reserve(kBatchCap);
      }
      auto& back = batches.back();
      std::size_t take = std::min(in.size(), kBatchCap - back.size());
      back.append(in.substr(0, take));
      in.remove_prefix(take);
      wake = wake || back.size() >= kBatchCap;
    }
    return wake;
  }

  // The oldest batch, whole.
  std::string take() {
    std::string out = std::move(batches.front());
    batches.pop_front();
    size -= out.size();
    return out;
  }
};

// The terminal's drain: it only reads, so the terminal is emptied as fast as a bare loop would
// empty it, and hands the bytes to the emitter. The kernel keeps only a few KiB ready to read
// between the program's writes and the reads, so the drain never waits for the reader while it
// has room: only with kHoldCap bytes waiting does it stop reading, and then the program writing
// to the terminal waits, as on a real terminal.
void drain_loop(int fd, std::shared_ptr<Pending> pending) {
  std::string buf(kReadSize, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The terminal is non-blocking for the controller's writes, which share its state.
      pollfd pfd{fd, POLLIN, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    std::unique_lock lock(pending->mu);
    if (n <= 0) {
      pending->ended = true;
      pending->cv.notify_all();
      break;
    }
    if (pending->add(std::string_view(buf.data(), static_cast<std::size_t>(n)))) pending->cv.notify_all();
    if (pending->size >= kHoldCap) pending->cv.wait(lock, [&] { return pending->size < kHoldCap; });
  }
  ::close(fd);
}

// The batch as text: valid UTF-8 ending on a character boundary, the common case, is taken as it
// is; anything else goes through the decoder, which keeps a cut-off character for the next batch.
std::string take_text(std::string& bytes) {
  if (is_valid_utf8(bytes)) return std::exchange(bytes, std::string());
  return take_decoded(bytes);
}

// Takes what the drain has read so far, one batch of at most kBatchCap bytes, and makes it one
// event: one decode, one mode scan. Before it takes more it asks the gate. While output streams
// (the last batch was large) it lets the next batch fill up to the cap for a moment, so a stream
// becomes few large events; a keystroke's echo after a quiet spell leaves at once.
void reader_loop(int fd, std::string id, Emitter emit, OutputGate gate,
                 std::shared_ptr<std::atomic<std::int64_t>> activity, WallClock clock,
                 std::shared_ptr<std::atomic<bool>> killed, std::shared_ptr<Child> child,
                 std::shared_ptr<Controller> controller) {
  auto pending = std::make_shared<Pending>();
  std::thread(drain_loop, fd, pending).detach();
  std::string bytes;  // a cut-off character from the last batch, then the batch
  bool streaming = false;
  auto last_take = std::chrono::steady_clock::now() - kLoneQuiet;
  for (;;) {
    // Whether what waits is a lone small take after a quiet spell.
    bool lone = false;
    if (gate && !streaming) {
      std::unique_lock lock(pending->mu);
      pending->cv.wait(lock, [&] { return pending->size > 0 || pending->ended; });
      lone = pending->size < kStreamBatch && std::chrono::steady_clock::now() - last_take >= kLoneQuiet;
    }
    // Nothing is taken while the output's receivers are full; a kill ends the wait.
    if (gate) {
      while (!killed->load(std::memory_order_relaxed) && !gate(kGateWait, lone)) {
      }
    }
    bool ended;
    {
      std::unique_lock lock(pending->mu);
      pending->cv.wait(lock, [&] { return pending->size > 0 || pending->ended; });
      last_take = std::chrono::steady_clock::now();
      if (streaming) {
        pending->cv.wait_for(lock, kStreamFill, [&] { return pending->front_full() || pending->ended; });
      }
      if (!pending->batches.empty()) {
        std::string batch = pending->take();
        streaming = batch.size() >= kStreamBatch;
        if (bytes.empty()) bytes = std::move(batch);
        else bytes += batch;
      } else {
        streaming = false;
      }
      ended = pending->ended && pending->batches.empty();
    }
    pending->cv.notify_all();
    if (!bytes.empty()) {
      activity->store(clock ? clock() : now_ms(), std::memory_order_relaxed);
      std::string text = take_text(bytes);
      if (!text.empty()) {
        ModeTracker::instance().feed(id, text);
        emit_safely(emit, "pty-output", Json{{"session_id", id}, {"data", std::move(text)}});
      }
    }
    if (ended) break;
  }
  // A shell that ended by itself is reaped before its end is reported; one that closed the
  // terminal but lives on is left to the kill.
  child->reap_within(std::chrono::seconds(2));
  controller->output_ended();
  // Only a cut-off character can be left over; with no more bytes to come it is dropped.
  emit_safely(emit, "pty-exited", Json{{"session_id", id}});
}

}  // namespace

std::int64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::atomic<std::uint64_t>& rotation_epoch() {
  static std::atomic<std::uint64_t> epoch{1};
  return epoch;
}

void Sender::release() {
  if (c_) c_->release();
  c_.reset();
}

Result<void> PtyManager::spawn(Emitter emit, SpawnRequest req, OutputGate gate) {
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(req.id);
    // Answering success for a shell that has ended would start nothing; the id stays its
    // terminal's until the kill.
    if (it != sessions_.end() && it->second.sender->exited()) {
      return fail(fmt::format("Session '{}' has exited; kill it to start a new one under its id", req.id));
    }
    if (it != sessions_.end()) return {};
  }

  auto pair = open_pty(req.cols, req.rows);
  if (!pair) return fail(fmt::format("Failed to open PTY: {}", pair.error()));
  struct Fds {
    PtyPair p;
    ~Fds() {
      if (p.master >= 0) ::close(p.master);
      if (p.follower >= 0) ::close(p.follower);
    }
  } fds{*pair};

  std::string program;
  std::vector<std::string> argv_rest;
  if (req.args) {
    program = req.shell;
    argv_rest = *req.args;
  } else {
    auto words = text::split_words(req.shell);
    if (words.empty()) {
      program = req.shell;
    } else {
      program = words.front();
      argv_rest.assign(words.begin() + 1, words.end());
    }
  }
  std::string trimmed(text::trim_ascii(program));

  std::string executable = program;
  if (hooks_.is_known_binary && hooks_.resolve_agent && hooks_.is_known_binary(trimmed)) {
    auto resolved = hooks_.resolve_agent(trimmed);
    if (!resolved) return fail(resolved.error());
    executable = *resolved;
  }

  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), argv_rest.begin(), argv_rest.end());

  if ((trimmed == "antigravity" || trimmed == "agy") && req.cwd && hooks_.antigravity_project) {
    bool has_project = false;
    for (const auto& a : argv_rest) has_project = has_project || a == "--project" || a.starts_with("--project=");
    if (!has_project) {
      if (auto name = hooks_.antigravity_project(*req.cwd)) {
        argv.push_back("--project");
        argv.push_back(*name);
      }
    }
  }

  auto env = build_environment(current_environment(), req.shell, req.env, utf8_locale());
  // A bare name is looked up in the terminal's own PATH, not the application's.
  if (auto found = find_program(argv[0], env_get(env, "PATH").value_or(""))) argv[0] = *found;

  auto pid = spawn_on_pty(fds.p.follower, argv, env, req.cwd);
  if (!pid) return fail(fmt::format("Failed to spawn command: {}", pid.error()));
  ::close(fds.p.follower);
  fds.p.follower = -1;
  auto child = std::make_shared<Child>(*pid);

  auto activity = std::make_shared<std::atomic<std::int64_t>>(now());
  // The controller's writes must never block (controller.h); the reader's dup shares the flag
  // and waits for input by poll.
  if (int fl = ::fcntl(fds.p.master, F_GETFL); fl < 0 || ::fcntl(fds.p.master, F_SETFL, fl | O_NONBLOCK) < 0) {
    int e = errno;
    child->terminate();
    return fail(fmt::format("Failed to get writer: {} (os error {})", std::strerror(e), e));
  }
  int reader_fd = ::fcntl(fds.p.master, F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) {
    child->terminate();
    return fail(fmt::format("Failed to clone reader: {} (os error {})", std::strerror(errno), errno));
  }
  int master = fds.p.master;
  fds.p.master = -1;

  auto controller = std::make_shared<Controller>(master, child, req.id, emit);
  if (!Controller::start(controller)) {
    ::close(reader_fd);
    child->terminate();
    return fail("Failed to get writer: no thread or event descriptor for the terminal's controller");
  }
  auto killed = std::make_shared<std::atomic<bool>>(false);
  std::thread(reader_loop, reader_fd, req.id, emit, std::move(gate), activity, clock_, killed, child, controller)
      .detach();

  PtySession session{Sender(std::move(controller)), trimmed, req.cwd.value_or(""), std::nullopt, activity,
                     rotation_epoch().load(),       killed};
  std::lock_guard lock(mu_);
  sessions_.insert_or_assign(req.id, std::move(session));
  return {};
}

Result<void> PtyManager::write(std::string_view id, std::string_view data) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return fail(fmt::format("Session '{}' not found", id));
  return it->second.sender->input(data);
}

Result<void> PtyManager::resize(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return fail(fmt::format("Session '{}' not found", id));
  it->second.sender->resize(cols, rows);
  return {};
}

Result<void> PtyManager::kill(std::string_view id) {
  decltype(sessions_)::node_type node;
  bool reported;
  {
    std::lock_guard lock(mu_);
    node = sessions_.extract(std::string(id));
    if (node.empty()) return fail(fmt::format("Session '{}' not found", id));
    ModeTracker::instance().remove(id);
    node.mapped().killed->store(true);
    reported = node.mapped().sender->kill();
  }
  // A shell that exited took its controller with it; its kill is still reported, as for any
  // other, from a thread of its own: the caller may hold locks the listeners take.
  if (!reported) {
    std::shared_ptr<Controller> c = node.mapped().sender.get();
    try {
      std::thread([c] { c->emit_exited(); }).detach();
    } catch (const std::system_error&) {
      c->emit_exited();
    }
  }
  return {};
}

std::vector<AgySession> PtyManager::agy_sessions() const {
  std::lock_guard lock(mu_);
  std::vector<AgySession> out;
  for (const auto& [id, s] : sessions_) {
    auto name = text::ascii_lower(s.shell);
    if (name != "antigravity" && name != "agy") continue;
    out.push_back({id, s.cwd, s.account, s.last_activity->load(std::memory_order_relaxed), s.rotation_epoch});
  }
  return out;
}

void PtyManager::set_account(std::string_view id, std::optional<std::string> account) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(std::string(id));
  if (it != sessions_.end()) it->second.account = std::move(account);
}

}  // namespace velkor::pty

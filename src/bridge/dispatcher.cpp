#include "bridge/dispatcher.h"

#include <atomic>
#include <exception>
#include <future>

namespace velkor::bridge {

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// Exactly one answer per call, whichever path gives it first (the handler, a Later's answer, or
// the catch of a handler that threw).
Reply once(Reply reply) {
  auto given = std::make_shared<std::atomic<bool>>(false);
  return [given, reply = std::move(reply)](Result<Answer> r) {
    if (!given->exchange(true)) reply(std::move(r));
  };
}

void run_entry(const CommandEntry& e, const CallArgs& args, const AppHandle& app, const Reply& reply) {
  std::string_view failed_prefix = e.lane == Lane::Sync ? "Command failed: " : "Task failed: ";
  CallContext ctx{e.name, args, app.states(), app};
  try {
    e.invoke(ctx, reply);
  } catch (const std::exception& ex) {
    reply(fail(std::string(failed_prefix) + ex.what()));
  } catch (...) {
    reply(fail(std::string(failed_prefix) + "unknown failure"));
  }
}

// The key of a call's queue: the argument's name and value, so that a folder listed by its
// "path" never waits behind git working in the same folder as "dir". A call without the argument
// (it fails its decoding) gets the name alone.
std::string queue_key(std::string_view key, const CallArgs& args) {
  std::string out(key);
  out += '=';
  if (args.raw || !args.json.is_object()) return out;
  auto it = args.json.find(key);
  if (it == args.json.end()) return out;
  out += it->is_string() ? it->get_ref<const std::string&>() : it->dump();
  return out;
}

}  // namespace

bool Dispatcher::dispatch(std::string name, CallArgs args, Reply reply) {
  const CommandEntry* e = table_.find(name);
  if (!e) return false;
  std::string key = queue_key(e->runs.key, args);
  auto job = [e, args = std::move(args), reply = once(std::move(reply)), app = app_] {
    if (e->runs.answer_only && args.page && args.page->gone()) {
      reply(fail(std::string(kPageGone)));
      return;
    }
    run_entry(*e, args, app, reply);
  };
  switch (e->runs.queue) {
    case Queue::Settings: lanes_.settings.post(std::move(job)); break;
    case Queue::Terminal: lanes_.terminals.post(key, std::move(job)); break;
    case Queue::Slow: lanes_.slow.post(key, std::move(job)); break;
    case Queue::Pool: runtime_.spawn_blocking(std::move(job)); break;
  }
  return true;
}

void Dispatcher::invoke(std::string name, CallArgs args, Reply reply) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  std::string copy = name;
  if (!dispatch(std::move(name), std::move(args), [shared](Result<Answer> r) { (*shared)(std::move(r)); })) {
    (*shared)(fail(not_found(copy)));
  }
}

Result<Answer> Dispatcher::call_answer(std::string_view name, Json args) {
  auto promise = std::make_shared<std::promise<Result<Answer>>>();
  auto future = promise->get_future();
  CallArgs ca;
  ca.json = std::move(args);
  invoke(std::string(name), std::move(ca), [promise](Result<Answer> r) { promise->set_value(std::move(r)); });
  return future.get();
}

Result<Json> Dispatcher::call(std::string_view name, Json args) {
  auto r = call_answer(name, std::move(args));
  if (!r) return fail(std::move(r.error()));
  return answer_value(std::move(*r));
}

Result<std::string> Dispatcher::call_text(std::string_view name, Json args) {
  auto r = call_answer(name, std::move(args));
  if (!r) return fail(std::move(r.error()));
  return answer_text(std::move(*r));
}

}  // namespace velkor::bridge

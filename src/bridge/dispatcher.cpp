#include "bridge/dispatcher.h"

#include <exception>
#include <future>

namespace velkor::bridge {

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

Result<Json> run_entry(const CommandEntry& e, const CallArgs& args, const AppHandle& app, std::string_view failed_prefix) {
  CallContext ctx{e.name, args, app.states(), app};
  try {
    return e.invoke(ctx);
  } catch (const std::exception& ex) {
    return fail(std::string(failed_prefix) + ex.what());
  } catch (...) {
    return fail(std::string(failed_prefix) + "unknown failure");
  }
}

}  // namespace

bool Dispatcher::dispatch(std::string name, CallArgs args, Reply reply) {
  const CommandEntry* e = table_.find(name);
  if (!e) return false;
  if (e->lane == Lane::Sync) {
    lane_.post([e, args = std::move(args), reply = std::move(reply), app = app_] {
      reply(run_entry(*e, args, app, "Command failed: "));
    });
  } else {
    runtime_.spawn_blocking([e, args = std::move(args), reply = std::move(reply), app = app_] {
      reply(run_entry(*e, args, app, "Task failed: "));
    });
  }
  return true;
}

void Dispatcher::invoke(std::string name, CallArgs args, Reply reply) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  std::string copy = name;
  if (!dispatch(std::move(name), std::move(args), [shared](Result<Json> r) { (*shared)(std::move(r)); })) {
    (*shared)(fail(not_found(copy)));
  }
}

Result<Json> Dispatcher::call(std::string_view name, Json args) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  CallArgs ca;
  ca.json = std::move(args);
  invoke(std::string(name), std::move(ca), [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  return future.get();
}

}  // namespace velkor::bridge

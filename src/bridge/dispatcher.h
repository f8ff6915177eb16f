#pragma once
// The only door into the core: one call is a command name and a JSON object of arguments, and
// gets exactly one answer, a JSON value or an error text.
#include <functional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/runtime.h"
#include "bridge/work_queue.h"

namespace velkor::bridge {

std::string not_found(std::string_view name);

// The answer of an answer-only call that was dropped because its page had gone. Nobody reads it.
inline constexpr std::string_view kPageGone = "Call dropped: the page that made it has gone";

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppHandle app, Runtime& runtime, Lanes& lanes)
      : table_(table), app_(std::move(app)), runtime_(runtime), lanes_(lanes) {}

  // Returns false, leaving `reply` untouched, when no command has this name. Otherwise the
  // answer arrives through `reply`: synchronous commands from their lane in arrival order (per
  // queue key), asynchronous ones in whatever order they finish.
  bool dispatch(std::string name, CallArgs args, Reply reply);

  // dispatch(), answering "Command {} not found" itself for an unknown name.
  void invoke(std::string name, CallArgs args, Reply reply);

  // invoke() and wait for the answer. Must not be called from a lane.
  Result<Answer> call_answer(std::string_view name, Json args = Json::object());
  // call_answer() as a value: an answer written as text is parsed back.
  Result<Json> call(std::string_view name, Json args = Json::object());
  // call_answer() as the exact text a page would receive for the value.
  Result<std::string> call_text(std::string_view name, Json args = Json::object());

  const CommandTable& table() const { return table_; }

 private:
  const CommandTable& table_;
  AppHandle app_;
  Runtime& runtime_;
  Lanes& lanes_;
};

}  // namespace velkor::bridge

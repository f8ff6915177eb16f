#pragma once
#include <memory>

#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "support/recording_sink.h"

namespace velkor::test {

// A command bridge over a table of the test's own commands, with a sink that records events.
struct BridgeFixture {
  std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  bridge::CommandTable table;
  Runtime runtime{1};
  Lanes lanes;
  std::unique_ptr<bridge::Dispatcher> dispatcher;

  BridgeFixture() { shared->events.attach(sink); }
  ~BridgeFixture() {
    lanes.stop(Deadline::max());
    runtime.stop();
  }
  bridge::Dispatcher& d() {
    if (!dispatcher) dispatcher = std::make_unique<bridge::Dispatcher>(table, AppHandle(shared), runtime, lanes);
    return *dispatcher;
  }
  Result<Json> call(std::string_view name, Json args) { return d().call(name, std::move(args)); }
};

}  // namespace velkor::test

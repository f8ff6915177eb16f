// A recursive `read_dir` of a 100,000-entry tree through the bridge, its answer written as the
// page receives it, against `find -printf '%y %s %T@ %p\n'` walking the same tree, taking turns in
// the same run. The tree (1,110 folders three levels deep, 98,890 files) is made once and kept
// under the build folder between runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/file_explorer.h"
#include "explorer/explorer.h"
#include "platform/process/process.h"

namespace {

using namespace velkor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 1110;  // 10 + 100 + 1000
constexpr int kEntries = 100'000;
constexpr int kRounds = 7;

using velkor::bench::must;

// Folders a0..a9 / b0..b9 / c0..c9, the files spread over the 1,000 deepest ones.
void make_tree(const fs::path& root) {
  const fs::path stamp = root.parent_path() / "tree.complete";
  if (fs::exists(stamp)) return;
  std::printf("making the tree (once) in %s ...\n", root.c_str());
  fs::remove_all(root);
  std::vector<fs::path> leaves;
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 10; ++c) {
        leaves.push_back(root / fmt::format("a{}", a) / fmt::format("b{}", b) / fmt::format("c{}", c));
        fs::create_directories(leaves.back());
      }
    }
  }
  const int files = kEntries - kFolders;
  for (int i = 0; i < files; ++i) {
    std::ofstream(leaves[static_cast<std::size_t>(i) % leaves.size()] / fmt::format("file-{:05}.txt", i))
        << std::string(static_cast<std::size_t>(i % 200), 'x');
  }
  std::ofstream(stamp) << "";
}

using velkor::bench::median;

struct Bridge {
  std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
  bridge::CommandTable table;
  Runtime runtime{1};
  Lanes lanes;
  std::unique_ptr<bridge::Dispatcher> d;
  Bridge() {
    commands::file_explorer::register_commands(table);
    d = std::make_unique<bridge::Dispatcher>(table, AppHandle(shared), runtime, lanes);
  }
  ~Bridge() {
    lanes.stop(Deadline::max());
    runtime.stop();
  }
};

std::size_t count_entries(const Json& list) {
  std::size_t n = 0;
  for (const auto& e : list) {
    ++n;
    if (e["children"].is_array()) n += count_entries(e["children"]);
  }
  return n;
}

}  // namespace

int main() {
  const fs::path root = fs::path(VELKOR_FILES_BENCH_CACHE) / "tree";
  make_tree(root);
  Bridge b;
  const Json args = {{"path", root.string()}, {"recursive", true}};

  std::size_t answer_bytes = 0, find_bytes = 0;
  auto ours = [&] {
    auto t0 = Clock::now();
    auto r = b.d->call_text("read_dir", args);  // what the page receives
    must(r.has_value(), r ? "" : r.error());
    std::string text = std::move(*r);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    answer_bytes = text.size();
    return ms;
  };
  // The walk alone, without the answer's JSON: where the time goes.
  auto walk = [&] {
    auto t0 = Clock::now();
    auto r = explorer::read_dir_recursive(root.string());
    must(r.has_value(), r ? "" : r.error());
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  auto plain = [&] {
    platform::process::Options o;
    o.max_out = std::size_t{1} << 30;
    o.timeout = std::chrono::minutes(5);
    auto t0 = Clock::now();
    auto r = platform::process::run("find", {root.string(), "-mindepth", "1", "-printf", "%y %s %T@ %p\n"}, o);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    must(r && r->success(), "find failed");
    find_bytes = r->out.size();
    return ms;
  };

  // Both once first, so that both walk a tree whose entries the system has cached.
  ours();
  plain();
  {
    auto r = b.d->call("read_dir", args);
    must(r && count_entries(*r) == static_cast<std::size_t>(kEntries), "the listing does not hold every entry");
  }
  std::vector<double> o, w, p;
  for (int i = 0; i < kRounds; ++i) {
    o.push_back(ours());
    w.push_back(walk());
    p.push_back(plain());
  }
  double om = median(o), wm = median(w), pm = median(p);
  std::printf("recursive read_dir of %d entries (%d folders), median of %d rounds\n", kEntries, kFolders, kRounds);
  std::printf("  read_dir through the bridge, answer written   %8.1f ms   answer %zu bytes (%.1f per entry)\n", om,
              answer_bytes, static_cast<double>(answer_bytes) / kEntries);
  std::printf("  of which the walk (no JSON)                   %8.1f ms\n", wm);
  std::printf("  find -printf '%%y %%s %%T@ %%p\\n'              %8.1f ms   output %zu bytes   ratio %.2f\n", pm,
              find_bytes, om / pm);
  return 0;
}

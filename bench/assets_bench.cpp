// The cost of serving an asset of the built-in interface: the first request (decompression) and
// later ones (from the cache), against reading the same file from disk.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "assets/assets.h"

namespace {

using namespace velkor::assets;

// Finds an asset by the two ends of its name, so the part between need not be known here. The
// first match in the order of `list()` wins; no match gives an empty string, which `serve_cold`
// checks for.
std::string first_key(std::string_view prefix, std::string_view suffix) {
  for (auto key : list())
    if (key.starts_with(prefix) && key.ends_with(suffix)) return std::string(key);
  return {};
}

const std::string& main_script() {
  // The static is filled on the first call, so the list is searched once and the reference stays
  // valid.
  static const std::string key = first_key("/assets/index-", ".js");
  return key;
}

void lookup_only(benchmark::State& state) {
  const std::string& key = main_script();
  for (auto _ : state) benchmark::DoNotOptimize(lookup(key));
}
BENCHMARK(lookup_only);

void serve_cached(benchmark::State& state, const std::string& request) {
  // This untimed request fills the cache, so even the first timed one finds the asset there.
  serve(request);
  for (auto _ : state) benchmark::DoNotOptimize(serve(request));
}
BENCHMARK_CAPTURE(serve_cached, entry_page, std::string("/?cwd=%2Ftmp"));
BENCHMARK_CAPTURE(serve_cached, icon, std::string("/favicon.svg"));
BENCHMARK_CAPTURE(serve_cached, main_script, main_script());

void serve_cold(benchmark::State& state, const std::string& request) {
  // The table is asked for the path without its query: "/a?b" becomes "/a", and without a question
  // mark `find` gives npos and the whole request is kept.
  if (request.empty() || !lookup(request.substr(0, request.find('?')))) {
    state.SkipWithError("asset not in the table");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Emptying the cache is left out of the time, yet must happen every iteration, or only the
    // first would decompress.
    state.PauseTiming();
    embedded().clear_cache();
    state.ResumeTiming();
    auto r = serve(request);
    bytes += r.body->size();
  }
  // The total over all iterations, from which the library works out bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(serve_cold, entry_page, std::string("/index.html"));
BENCHMARK_CAPTURE(serve_cold, main_script, main_script())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(serve_cold, editor_script, first_key("/assets/FileEditor-", ".js"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(serve_cold, style_sheet, first_key("/assets/index-", ".css"))->Unit(benchmark::kMillisecond);

// The plain way: the same file read from the built folder on disk (warm page cache).
void read_from_disk(benchmark::State& state) {
  // The key begins with a slash, so it joins the folder directly.
  std::string path = std::string(VELKOR_WEB_DIST) + main_script();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Opened anew each time, so opening the file counts as well as reading it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    bytes += s.str().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(read_from_disk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

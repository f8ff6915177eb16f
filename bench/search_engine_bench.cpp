// The path search engine fed as the file-name index feeds it, with 1,000,000 generated paths
// (seeded: depth 2 to 12 below a root, 5 % with non-ASCII names, some over 512 bytes):
//   a. memory per path: live heap bytes of the engine (counted by this program's operator new)
//      and its resident growth, against the plain list of the same paths that the index keeps
//      anyway; then the tree and the matcher each on their own;
//   b. time to feed it, against appending the same paths to that list; and the time a renewal
//      takes and what it gives back.
//
//   velkor_search_engine_bench [runs]
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "search_engine/search_engine.h"
#include "support/proc.h"

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_allocs{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace velkor;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPaths = 1'000'000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t resident() { return test::resident_bytes(getpid()).value_or(0); }

// Paths as a walk of a large tree of projects yields them: folders shared by many files, names
// from a small vocabulary with numbers, an extension on every file.
std::vector<std::string> generate_paths() {
  static const char* kWords[] = {"src",  "lib", "app",      "components", "utils",    "tests",    "docs",    "assets",
                                 "core", "api", "models",   "views",      "services", "config",   "scripts", "internal",
                                 "pkg",  "cmd", "handlers", "styles",     "images",   "fixtures", "vendor",  "modules"};
  static const char* kNonAscii[] = {"r\xC3\xA9sum\xC3\xA9",
                                    "\xC3\x9C"
                                    "bersicht",
                                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",
                                    "caf\xC3\xA9",
                                    "\xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B"};
  static const char* kExt[] = {"rs", "ts", "tsx", "js", "json", "md", "cpp", "h", "py", "go", "css", "png", "txt"};
  std::mt19937_64 rng(17);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(kPaths);
  std::size_t non_ascii = 0, long_paths = 0;
  while (out.size() < kPaths) {
    std::string p = "/home/dev/work/project" + std::to_string(rng() % 40);
    std::size_t depth = 2 + rng() % 11;  // folders and the file below the project
    bool foreign = rng() % 100 < 5;
    std::size_t foreign_at = rng() % depth;
    bool very_long = rng() % 1000 < 3;
    for (std::size_t level = 0; level + 1 < depth; ++level) {
      p += '/';
      if (foreign && level == foreign_at) {
        p += kNonAscii[rng() % std::size(kNonAscii)];
      } else {
        // Few choices near the root, more further down, so folders are shared as in a real tree.
        p += kWords[rng() % std::min<std::size_t>(std::size(kWords), 4 + level * 3)];
        if (rng() % 3 == 0) p += std::to_string(rng() % (5 + level * 10));
      }
    }
    if (very_long) {
      p += '/';
      while (p.size() < 560) p += kWords[rng() % std::size(kWords)] + std::string("_segment_");
    }
    p += '/';
    if (foreign && foreign_at + 1 == depth) {
      p += kNonAscii[rng() % std::size(kNonAscii)];
    } else {
      p += kWords[rng() % std::size(kWords)];
      p += '_';
      p += std::to_string(rng() % 100000);
    }
    p += '.';
    p += kExt[rng() % std::size(kExt)];
    if (!seen.insert(p).second) continue;
    non_ascii += foreign ? 1 : 0;
    long_paths += p.size() > 512 ? 1 : 0;
    out.push_back(std::move(p));
  }
  std::size_t bytes = 0;
  for (const auto& p : out) bytes += p.size();
  std::printf("paths: %zu distinct, %.1f bytes on average, %zu (%.1f %%) with non-ASCII names, %zu over 512 bytes\n",
              out.size(), static_cast<double>(bytes) / static_cast<double>(out.size()), non_ascii,
              100.0 * static_cast<double>(non_ascii) / static_cast<double>(out.size()), long_paths);
  return out;
}

struct Measure {
  double seconds = 0;
  std::size_t heap = 0;      // live heap bytes added
  std::size_t resident = 0;  // resident growth
};

template <class Make, class Feed>
Measure measure(Make make, Feed feed, const std::vector<std::string>& paths) {
  malloc_trim(0);
  std::size_t heap0 = g_live.load();
  std::size_t rss0 = resident();
  auto holder = make();
  auto t = Clock::now();
  for (const auto& p : paths) feed(holder, p);
  Measure m;
  m.seconds = seconds_since(t);
  m.heap = g_live.load() - heap0;
  std::size_t rss1 = resident();
  m.resident = rss1 > rss0 ? rss1 - rss0 : 0;
  return m;
}

void print(const char* what, const Measure& m, const Measure& plain) {
  double n = static_cast<double>(kPaths);
  std::printf(
      "  %-28s heap %7.1f B/path (%5.2fx the list)  resident %7.1f B/path  feed %6.3f s = %6.0f ns/path (%5.2fx the "
      "list)\n",
      what, static_cast<double>(m.heap) / n, static_cast<double>(m.heap) / static_cast<double>(plain.heap),
      static_cast<double>(m.resident) / n, m.seconds, m.seconds * 1e9 / n, m.seconds / plain.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  auto paths = generate_paths();
  std::printf("the engine as the file-name index feeds it (runs: %d)\n", runs);
  for (int run = 1; run <= runs; ++run) {
    std::printf("run %d\n", run);
    Measure plain = measure([] { return std::vector<std::string>(); },
                            [](std::vector<std::string>& list, const std::string& p) { list.push_back(p); }, paths);
    print("plain list (the index keeps)", plain, plain);

    malloc_trim(0);
    std::size_t heap0 = g_live.load();
    std::size_t rss0 = resident();
    auto engine = std::make_unique<search_engine::SearchCore>(search_engine::SearchCore::for_file_index());
    auto t = Clock::now();
    for (const auto& p : paths) engine->add_path(p);
    Measure m;
    m.seconds = seconds_since(t);
    m.heap = g_live.load() - heap0;
    std::size_t rss1 = resident();
    m.resident = rss1 > rss0 ? rss1 - rss0 : 0;
    print("engine (SearchCore)", m, plain);

    t = Clock::now();
    engine->renew();
    double renew_s = seconds_since(t);
    std::printf("  renew: %.3f s, heap left %.1f MiB of %.1f MiB\n", renew_s,
                static_cast<double>(g_live.load() - heap0) / (1 << 20), static_cast<double>(m.heap) / (1 << 20));
    engine.reset();

    print("  tree alone (ART)",
          measure([] { return search_engine::ART(); },
                  [](search_engine::ART& tree, const std::string& p) { tree.insert(p, 1.0F); }, paths),
          plain);
    print("  matcher alone (PathMatcher)",
          measure([] { return std::make_unique<search_engine::PathMatcher>(); },
                  [](auto& m, const std::string& p) { m->add_path(search_engine::normalize_path(p)); }, paths),
          plain);
  }
  return 0;
}

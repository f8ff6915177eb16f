// The file-name index against the plain tools that do the same work, on a generated tree kept
// under the build folder (seeded; 1,000,000 files in about 60,000 folders at depth 2 to 12 by
// default, about 5 % of them non-ASCII below the root, some paths over 512 bytes, and 300,000
// more files in folders the index skips), with the list of the kept paths beside it:
//   a. building: `filename_index` through the dispatcher, with the path search engine fed and
//      without it (each in a child of its own, for its peak resident memory and bytes per path),
//      against `fdfind -t f` excluding the skipped names and `updatedb` pruning them;
//   b. queries: `filename_search` through the dispatcher, its answer written as JSON, against
//      `plocate -i -b`, `fzf -f -e -i` on the list's file names and `fdfind -i -F`, p50 and p95.
// A tool's time counts only where its hit count equals the index's; where it does not, the query
// is marked and the tool's ratio left out.
//
//   velkor_filename_bench [--files N] [--rounds R] [--build-rounds B]
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_timing.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/search.h"
#include "platform/process/process.h"

namespace {

using namespace velkor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 17;
// Bumped whenever the generator changes, so an older tree is made again.
constexpr int kGeneratorVersion = 3;

using velkor::bench::must;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// --- the tree -----------------------------------------------------------------------------------

struct Tree {
  fs::path dir;   // what the generator owns: the tree, the list, the database, the stamp
  fs::path root;  // the tree
  fs::path list;  // the kept paths, one a line
  fs::path db;    // plocate's database
  std::size_t files = 0;
};

// Folder words hold none of the queries, so that the tools that also match folder names (plocate)
// find the same files as the index.
const char* const kFolderWords[] = {"src",      "lib",    "app",     "components", "utils",   "tests",
                                    "docs",     "assets", "core",    "api",        "models",  "views",
                                    "services", "config", "scripts", "internal",   "pkg",     "cmd",
                                    "handlers", "styles", "icons",   "fixtures",   "modules", "web"};
const char* const kFolderForeign[] = {
    "\xC3\x9C"
    "bersicht",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B",
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",
    "Stra\xC3\x9F"
    "e"};
const char* const kLongWords[] = {"segment", "nested", "deep", "part", "chapter", "level", "section"};
const char* const kFileWords[] = {"main",   "Main",   "mapper", "index",      "util",   "helper",  "app",
                                  "lib",    "test",   "config", "model",      "view",   "service", "handler",
                                  "format", "parser", "schema", "Makefile",   "widget", "store",   "router",
                                  "client", "server", "types",  "hooks",      "layout", "button",  "README",
                                  "readme", "ReadMe", "Cargo",  "build_info", "notes",  "query"};
const char* const kFileForeign[] = {"caf\xC3\xA9",
                                    "r\xC3\xA9sum\xC3\xA9",
                                    "\xC3\x89t\xC3\xA9",
                                    "\xC3\x9C"
                                    "bersicht",
                                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                    "\xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82",
                                    "na\xC3\xAFve",
                                    "\xC3\x89"
                                    "COLE"};
const char* const kExt[] = {"rs", "ts", "tsx", "js", "json", "md", "cpp", "h", "py", "go", "css", "txt", "rst", "java"};

std::string stamp_text(std::size_t files) {
  return fmt::format("seed {} files {} generator {}\n", kSeed, files, kGeneratorVersion);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  must(fd >= 0, "cannot create " + path);
  ::close(fd);
}

void make_folder(const std::string& path) {
  must(::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, "cannot create " + path);
}

std::string file_name(std::mt19937_64& rng, std::size_t i, std::size_t files) {
  std::string name;
  const std::size_t rare_every = std::max<std::size_t>(files / 20, 1);
  if (i % rare_every == 7) {
    name = "quokka";  // the rare name: 20 files at the default size
  } else if (rng() % 100 < 4) {
    name = kFileForeign[rng() % std::size(kFileForeign)];
  } else {
    name = kFileWords[rng() % std::size(kFileWords)];
  }
  // The number keeps names unique within a folder.
  name += fmt::format("_{}.", i);
  name += kExt[rng() % std::size(kExt)];
  return name;
}

// Made once per size and kept: the stamp is written last, so a tree cut short is made again.
Tree make_tree(const fs::path& data, std::size_t files) {
  Tree t;
  t.dir = data / fmt::format("filenames-{}", files);
  t.root = t.dir / "tree";
  t.list = t.dir / "paths.txt";
  t.db = t.dir / "plocate.db";
  t.files = files;
  const fs::path stamp = t.dir / "tree.complete";
  if (fs::exists(stamp) && read_file(stamp) == stamp_text(files)) return t;

  auto t0 = Clock::now();
  std::printf("making the tree (once) in %s ...\n", t.root.c_str());
  std::fflush(stdout);
  fs::remove_all(t.dir);
  fs::create_directories(t.root);
  std::mt19937_64 rng(kSeed);

  // Folders level by level (depth 1 to 11 below the root), each below a random folder of the
  // level above, so a file placed in a random folder lies at depth 2 to 12.
  const std::size_t folders = std::max<std::size_t>(files * 60 / 1000, 110);
  const std::size_t first = std::max<std::size_t>(folders / 1500, 4);
  const std::size_t per_level = (folders - first) / 10;
  std::vector<std::vector<std::string>> levels(11);
  std::size_t id = 0, long_paths_folders = 0;
  for (std::size_t level = 0; level < levels.size(); ++level) {
    const std::size_t n = level == 0 ? first : per_level;
    for (std::size_t k = 0; k < n; ++k, ++id) {
      const std::string parent = level == 0 ? t.root.string() : levels[level - 1][rng() % levels[level - 1].size()];
      std::string name;
      const auto pick = rng() % 1000;
      if (pick < 1) {
        name = kFolderForeign[rng() % std::size(kFolderForeign)];
      } else if (level >= 2 && pick < 11) {
        // A long name: the paths below two of them run past 512 bytes.
        const std::size_t want = 200 + rng() % 40;
        while (name.size() < want) name += std::string(kLongWords[rng() % std::size(kLongWords)]) + "_";
        ++long_paths_folders;
      } else {
        name = kFolderWords[rng() % std::size(kFolderWords)];
      }
      name += std::to_string(id);
      levels[level].push_back(parent + "/" + name);
      make_folder(levels[level].back());
    }
  }
  std::vector<const std::string*> all;
  for (const auto& l : levels)
    for (const auto& f : l) all.push_back(&f);

  std::ofstream list(t.list, std::ios::binary);
  std::size_t non_ascii = 0, over_512 = 0, bytes = 0;
  for (std::size_t i = 0; i < files; ++i) {
    std::string path = *all[rng() % all.size()] + "/" + file_name(rng, i, files);
    touch(path);
    list << path << '\n';
    bytes += path.size();
    if (std::any_of(path.begin() + static_cast<std::ptrdiff_t>(t.root.string().size()), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      ++non_ascii;
    if (path.size() > 512) ++over_512;
  }
  list.close();
  must(list.good(), "cannot write the path list");

  // Files the index must not see: folders of the skipped names below random folders (up to depth
  // 10), 100 files each, half of them one folder further down.
  const std::size_t skipped_files = files * 3 / 10;
  std::set<std::string> made;
  std::size_t placed = 0;
  while (placed < skipped_files) {
    const auto& level = levels[rng() % 10];
    std::string folder =
        level[rng() % level.size()] + "/" +
        std::string(commands::search::kSkippedFolders[rng() % commands::search::kSkippedFolders.size()]);
    if (made.insert(folder).second) {
      make_folder(folder);
      make_folder(folder + "/inner");
    }
    for (int k = 0; k < 100 && placed < skipped_files; ++k, ++placed) {
      touch((k % 2 ? folder + "/inner/" : folder + "/") + file_name(rng, files + placed, files));
    }
  }
  std::ofstream(stamp) << stamp_text(files);
  std::printf(
      "  %zu files in %zu folders, %.1f bytes a path on average, %zu (%.1f %%) with non-ASCII below the root, "
      "%zu over 512 bytes (%zu long folder names); %zu more in %zu skipped folders; %.0f s\n",
      files, folders, static_cast<double>(bytes) / static_cast<double>(files), non_ascii,
      100.0 * static_cast<double>(non_ascii) / static_cast<double>(files), over_512, long_paths_folders, skipped_files,
      made.size(), ms_since(t0) / 1000);
  return t;
}

// --- the index, through the dispatcher ----------------------------------------------------------

struct Bridge {
  std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
  bridge::CommandTable table;
  Runtime runtime{1};
  Lanes lanes;
  std::unique_ptr<bridge::Dispatcher> d;
  // Unfed: the state without an engine maker, a switch only this program uses.
  explicit Bridge(bool fed) {
    commands::search::register_commands(table);
    shared->states.manage(std::make_shared<commands::search::FilenameSearchState>(
        fed ? commands::search::file_index_engine() : commands::search::PathEngineMaker()));
    d = std::make_unique<bridge::Dispatcher>(table, AppHandle(shared), runtime, lanes);
  }
  ~Bridge() {
    lanes.stop(Deadline::max());
    runtime.stop();
  }
};

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

std::size_t heap_in_use() {
  auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// In a child of its own: one index, then its figures on one line.
int index_child(const std::string& mode, const std::string& root) {
  Bridge b(mode == "fed");
  malloc_trim(0);
  const std::size_t rss0 = status_kib("VmRSS:"), heap0 = heap_in_use();
  auto t0 = Clock::now();
  auto r = b.d->call("filename_index", {{"root", root}});
  const double ms = ms_since(t0);
  must(r.has_value(), r ? "" : r.error());
  const std::size_t rss1 = status_kib("VmRSS:"), peak = status_kib("VmHWM:"), heap1 = heap_in_use();
  std::printf("%llu %.3f %zu %zu %zu %zu\n", static_cast<unsigned long long>(r->get<std::uint64_t>()), ms, rss0, rss1,
              peak, heap1 - heap0);
  return 0;
}

struct IndexRun {
  std::size_t count = 0;
  double ms = 0;
  std::size_t rss0_kib = 0, rss1_kib = 0, peak_kib = 0, heap = 0;
};

IndexRun run_index_child(bool fed, const Tree& t) {
  platform::process::Options o;
  o.timeout = std::chrono::minutes(20);
  auto r = platform::process::run("/proc/self/exe", {"--index-child", fed ? "fed" : "unfed", t.root.string()}, o);
  must(r && r->success(), "the index child failed: " + (r ? r->err : r.error()));
  IndexRun run;
  unsigned long long count = 0;
  must(std::sscanf(r->out.c_str(), "%llu %lf %zu %zu %zu %zu", &count, &run.ms, &run.rss0_kib, &run.rss1_kib,
                   &run.peak_kib, &run.heap) == 6,
       "the index child answered: " + r->out);
  run.count = count;
  return run;
}

// --- the tools ----------------------------------------------------------------------------------

struct ToolRun {
  double ms = 0;
  std::size_t lines = 0;
};

ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
  platform::process::Options o;
  o.max_out = std::size_t{1} << 31;
  o.timeout = std::chrono::minutes(10);
  // The tools fold case by the locale.
  o.env["LC_ALL"] = "C.UTF-8";
  auto t0 = Clock::now();
  auto r = platform::process::run(program, args, o);
  ToolRun run{ms_since(t0), 0};
  // No match is exit status 1 for plocate and fzf.
  must(r && !r->timed_out && (r->exit_code == 0 || r->exit_code == 1),
       program + " failed: " + (r ? r->err : r.error()));
  run.lines = static_cast<std::size_t>(std::count(r->out.begin(), r->out.end(), '\n'));
  return run;
}

std::vector<std::string> excludes() {
  std::vector<std::string> a;
  for (auto name : commands::search::kSkippedFolders) {
    a.emplace_back("-E");
    a.emplace_back(name);
  }
  return a;
}

std::string prune_names() {
  std::string names;
  for (auto name : commands::search::kSkippedFolders) names += (names.empty() ? "" : " ") + std::string(name);
  return names;
}

ToolRun fd_build(const Tree& t) {
  std::vector<std::string> a{"-j1", "-H", "-I", "-t", "f"};
  for (auto& e : excludes()) a.push_back(e);
  a.insert(a.end(), {".", t.root.string()});
  return run_tool("fdfind", a);
}

ToolRun updatedb_build(const Tree& t) {
  return run_tool("updatedb", {"-l", "0", "-U", t.root.string(), "-o", t.db.string(), "-n", prune_names()});
}

ToolRun plocate_query(const Tree& t, const std::string& q) {
  return run_tool("plocate", {"-d", t.db.string(), "-i", "-b", q});
}

ToolRun fzf_query(const Tree& t, const std::string& q) {
  // The list comes from a file, as `< list` gives it; the query and the list's path reach the
  // shell as arguments, never as script text.
  return run_tool(
      "sh", {"-c", "exec fzf -f \"$1\" -e -i --no-sort --delimiter / --nth -1 < \"$2\"", "sh", q, t.list.string()});
}

ToolRun fd_query(const Tree& t, const std::string& q) {
  // `-t f` and the skipped names as in the build, so that fd finds what the index keeps.
  std::vector<std::string> a{"-j1", "-H", "-I", "-i", "-F", "-t", "f"};
  for (auto& e : excludes()) a.push_back(e);
  a.insert(a.end(), {q, t.root.string()});
  return run_tool("fdfind", a);
}

// --- figures ------------------------------------------------------------------------------------

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double median(const std::vector<double>& v) { return pct(v, 0.5); }

std::string load_average() {
  std::string s = read_file("/proc/loadavg");
  std::istringstream in(s);
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--index-child") return index_child(argv[2], argv[3]);

  std::size_t files = 1'000'000;
  int rounds = 9, build_rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--files") files = std::strtoull(argv[i + 1], nullptr, 10);
    else if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (opt == "--build-rounds") build_rounds = std::atoi(argv[i + 1]);
    else must(false, "unknown option " + opt + " (--files N, --rounds R, --build-rounds B)");
  }
  must(files >= 1000 && rounds >= 1 && build_rounds >= 1, "--files is at least 1000, the rounds at least 1");

  const std::string load_start = load_average();
  const Tree t = make_tree(VELKOR_FILENAME_BENCH_DATA, files);

  // a. building. Each once first, so that all walk a tree whose entries the system has cached.
  std::printf("build: %zu files below %s (%d rounds, medians)\n", files, t.root.c_str(), build_rounds);
  std::fflush(stdout);
  run_index_child(true, t);
  fd_build(t);
  updatedb_build(t);
  std::vector<double> fed_ms, unfed_ms, fd_ms, updb_ms;
  IndexRun fed, unfed;
  std::size_t fd_count = 0;
  for (int r = 0; r < build_rounds; ++r) {
    fed = run_index_child(true, t);
    fed_ms.push_back(fed.ms);
    unfed = run_index_child(false, t);
    unfed_ms.push_back(unfed.ms);
    auto f = fd_build(t);
    fd_ms.push_back(f.ms);
    fd_count = f.lines;
    updb_ms.push_back(updatedb_build(t).ms);
  }
  must(fed.count == files && unfed.count == files,
       fmt::format("the index kept {} (fed) and {} (unfed) files of {}", fed.count, unfed.count, files));
  const double n = static_cast<double>(files);
  auto mem = [&](const char* what, const IndexRun& r) {
    std::printf(
        "  filename_index, engine %-5s %9.1f ms   peak RSS %7.1f MiB   resident %6.1f B/path   heap %6.1f B/path\n",
        what, median(what[0] == 'f' ? fed_ms : unfed_ms), static_cast<double>(r.peak_kib) / 1024,
        static_cast<double>(r.rss1_kib - std::min(r.rss0_kib, r.rss1_kib)) * 1024 / n, static_cast<double>(r.heap) / n);
  };
  mem("fed", fed);
  mem("unfed", unfed);
  const bool fd_agrees = fd_count == files;
  std::printf("  fdfind -j1 -H -I -t f -E <skipped names> %9.1f ms   %zu files%s   ratio fed %.2f, unfed %.2f\n",
              median(fd_ms), fd_count, fd_agrees ? "" : " (differs: not counted)", median(fed_ms) / median(fd_ms),
              median(unfed_ms) / median(fd_ms));
  std::printf("  updatedb -l 0 -U <tree> -n <skipped names> %7.1f ms   ratio fed %.2f, unfed %.2f\n", median(updb_ms),
              median(fed_ms) / median(updb_ms), median(unfed_ms) / median(updb_ms));
  std::fflush(stdout);

  // b. queries, on an index with the engine fed, as the application runs it.
  Bridge b(true);
  {
    auto r = b.d->call("filename_index", {{"root", t.root.string()}});
    must(r && r->get<std::uint64_t>() == files, "the query index did not keep every file");
  }
  const std::vector<std::string> queries{"ma", "main", ".rs", "quokka", "zqxjv", "README", "\xC3\xA9"};
  struct Samples {
    std::vector<double> ms;
    std::size_t hits = 0;
    bool agrees = true;
  };
  const std::vector<std::string> tools{"filename_search", "plocate", "fzf", "fdfind"};
  std::map<std::string, std::map<std::string, Samples>> s;  // query -> tool -> samples
  std::printf("queries (%d rounds, taking turns)\n", rounds);
  std::fflush(stdout);
  for (int r = 0; r < rounds; ++r) {
    for (const auto& q : queries) {
      auto t0 = Clock::now();
      auto res = b.d->call("filename_search", {{"query", q}});
      must(res.has_value(), res ? "" : res.error());
      std::string text = res->dump();  // what the page receives
      auto& ours = s[q]["filename_search"];
      ours.ms.push_back(ms_since(t0));
      ours.hits = res->size();
      auto note = [&](const std::string& tool, ToolRun run) {
        auto& x = s[q][tool];
        x.ms.push_back(run.ms);
        x.hits = run.lines;
        x.agrees = x.agrees && run.lines == ours.hits;
      };
      note("plocate", plocate_query(t, q));
      note("fzf", fzf_query(t, q));
      note("fdfind", fd_query(t, q));
    }
  }
  std::printf("  %-8s %-16s %9s %10s %10s %8s\n", "query", "tool", "hits", "p50 ms", "p95 ms", "ratio");
  std::map<std::string, std::vector<double>> ratios;
  for (const auto& q : queries) {
    const auto& ours = s[q]["filename_search"];
    for (const auto& tool : tools) {
      const auto& x = s[q][tool];
      std::string ratio;
      if (tool != "filename_search") {
        if (x.agrees) {
          ratios[tool].push_back(median(ours.ms) / median(x.ms));
          ratio = fmt::format("{:.2f}", ratios[tool].back());
        } else {
          ratio = "hits differ: not counted";
        }
      }
      std::printf("  %-8s %-16s %9zu %10.1f %10.1f %8s\n", ("\"" + q + "\"").c_str(), tool.c_str(), x.hits,
                  median(x.ms), pct(x.ms, 0.95), ratio.c_str());
    }
  }

  std::printf(
      "note: ratios are filename_search's p50 over the tool's (below 1: the index is faster); %u cores, "
      "load average %s at the start, %s at the end\n",
      std::thread::hardware_concurrency(), load_start.c_str(), load_average().c_str());
  for (const auto& tool : tools) {
    if (tool == "filename_search") continue;
    const auto& v = ratios[tool];
    if (v.empty()) {
      std::printf("  %-8s no query with equal hits\n", tool.c_str());
      continue;
    }
    double log_sum = 0;
    for (double r : v) log_sum += std::log(r);
    std::printf("  %-8s %zu of %zu queries counted, ratios %.2f to %.2f, geometric mean %.2f\n", tool.c_str(), v.size(),
                queries.size(), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                std::exp(log_sum / static_cast<double>(v.size())));
  }
  const auto& fz = ratios["fzf"];
  const bool met = !fz.empty() && std::all_of(fz.begin(), fz.end(), [](double r) { return r <= 1.0; });
  std::printf("target (p50 no slower than fzf on the list, every counted query): %s\n", met ? "met" : "NOT met");
  return 0;
}

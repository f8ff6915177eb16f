#pragma once
// How the benchmarks time a step and summarise rounds: wall time on the steady clock, and the
// median, which one slow round (a page-cache miss, a scheduler hiccup) does not move; and how
// they stop when their set-up fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkor::bench {

// A benchmark whose set-up failed has nothing to measure: it says what and ends.
inline void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "Fatal: %s\n", what.c_str());
    std::exit(1);
  }
}

// The upper median for an even count: the rounds are few and every figure is read the same way.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The value at fraction `q` of the sorted values (0.95: the 95th percentile), the last one at most.
inline double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

template <class F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// What one side of a comparison measured in a child of its own: its peak resident memory is then
// its own, not the benchmark's.
struct ChildFigures {
  double median_ms = 0;
  long peak_kib = 0;
  std::size_t count = 0;
};

// Runs `work` in a child and reads back its figures, with the child's peak memory.
template <class F>
ChildFigures in_child(F&& work) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ChildFigures f = work();
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    f.peak_kib = ru.ru_maxrss;
    (void)!::write(fds[1], &f, sizeof f);
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildFigures f;
  if (::read(fds[0], &f, sizeof f) != sizeof f) std::fprintf(stderr, "Warning: a child gave no figures\n");
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return f;
}

}  // namespace velkor::bench

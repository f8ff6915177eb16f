// The repositories of tests/git/git_repo as a program, for the browser suite, which cannot link
// them: velkor-git-repos <folder> <step>...
// Each step is one JSON object; the repositories live in <folder> (also git's HOME, with the
// isolated .gitconfig) and stay there, so a later run continues where an earlier one stopped.
//
//   {"step":"make","repo":R}                                   R-origin.git with one commit, clone R
//   {"step":"commit","repo":R,"file":F,"content":C,"message":M}   one file written and committed
//   {"step":"commits","repo":R,"count":N,"file":F,"message":M}    N commits of F ("i\n"), "M i"
//   {"step":"behind","repo":R,"file":F,"content":C}            a commit R-other pushes and R fetches
//   {"step":"refuse_pushes","repo":R,"message":M}              origin's pre-receive hook refuses
//   {"step":"allow_pushes","repo":R}                           the hook goes
//   {"step":"git","repo":R,"args":[...],"days_ago":D}          git in R; dated D days before now
//                                                              when given, else the next fixed date
//
// It prints one JSON line: {"home", "env" (what the test host needs to use the same git
// configuration), "repos": {R: {"origin","work","other"}}, "results": [one per step: the new
// commit's hash, the hashes of "commits", git's trimmed output, or null]}. A failing step ends
// it with exit code 1 and {"error": ...}.
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/git_repo.h"

namespace {

using Json = nlohmann::ordered_json;
using velkor::test::GitRepos;
namespace fs = std::filesystem;

std::string text_of(const Json& step, const char* key) {
  if (!step.contains(key) || !step[key].is_string())
    throw std::runtime_error(std::string("step without \"") + key + "\": " + step.dump());
  return step[key].get<std::string>();
}

Json run(const fs::path& base, const std::vector<Json>& steps) {
  std::map<std::string, std::unique_ptr<GitRepos>> repos;
  auto repo = [&](const Json& step) -> GitRepos& {
    std::string name = text_of(step, "repo");
    auto& r = repos[name];
    // Made on first mention, or taken as it is when an earlier run made it.
    if (!r) r = std::make_unique<GitRepos>(base, name);
    return *r;
  };
  Json results = Json::array();
  for (const auto& step : steps) {
    std::string kind = text_of(step, "step");
    if (kind == "make") {
      repo(step);
      results.push_back(nullptr);
    } else if (kind == "commit") {
      GitRepos& r = repo(step);
      results.push_back(
          r.commit_file(r.work, text_of(step, "file"), text_of(step, "content"), text_of(step, "message")));
    } else if (kind == "commits") {
      GitRepos& r = repo(step);
      int count = step.value("count", 0);
      std::string file = text_of(step, "file");
      std::string message = text_of(step, "message");
      Json hashes = Json::array();
      for (int i = 1; i <= count; ++i) {
        hashes.push_back(r.commit_file(r.work, file, std::to_string(i) + "\n", message + " " + std::to_string(i)));
      }
      results.push_back(hashes);
    } else if (kind == "behind") {
      repo(step).make_behind(text_of(step, "file"), text_of(step, "content"));
      results.push_back(nullptr);
    } else if (kind == "refuse_pushes") {
      repo(step).refuse_pushes(text_of(step, "message"));
      results.push_back(nullptr);
    } else if (kind == "allow_pushes") {
      repo(step).allow_pushes();
      results.push_back(nullptr);
    } else if (kind == "git") {
      GitRepos& r = repo(step);
      if (!step.contains("args") || !step["args"].is_array())
        throw std::runtime_error("git step without \"args\": " + step.dump());
      auto args = step["args"].get<std::vector<std::string>>();
      if (step.contains("days_ago")) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count();
        results.push_back(r.git_at(r.work, args, now - static_cast<long long>(step["days_ago"].get<double>() * 86400)));
      } else {
        results.push_back(r.git(r.work, args));
      }
    } else {
      throw std::runtime_error("unknown step: " + step.dump());
    }
  }
  Json made = Json::object();
  for (const auto& [name, r] : repos) {
    made[name] = {{"origin", r->origin.string()}, {"work", r->work.string()}, {"other", r->other.string()}};
  }
  return Json{{"home", base.string()}, {"env", velkor::test::git_environment()}, {"repos", made}, {"results", results}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: velkor-git-repos <folder> <JSON step>...\n";
    return 2;
  }
  try {
    fs::path base = fs::absolute(argv[1]);
    fs::create_directories(base);
    std::vector<Json> steps;
    for (int i = 2; i < argc; ++i) steps.push_back(Json::parse(argv[i]));
    velkor::test::install_git_environment(base);
    std::cout << run(base, steps).dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cout << Json{{"error", e.what()}}.dump() << std::endl;
    return 1;
  }
}

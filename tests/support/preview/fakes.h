#pragma once
// The device tools that cannot run here (adb, emulator, idb, idb_companion, xcrun) and a uname
// that can say Darwin, as the small programs beside this file, placed on a PATH of their own.
// Each logs its arguments to <data>/log and answers from the files of <data> (see each program):
// the same programs serve the local probe and, through the sshd fixture's SetEnv, an SSH host.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/proc.h"

namespace velkor::test {

// The live processes whose command line holds `needle` (zombies left out).
inline std::vector<pid_t> pids_with_cmdline(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& p : all_proc_stats()) {
    if (p.state == 'Z') continue;
    if (command_line(p.pid).find(needle) != std::string::npos) out.push_back(p.pid);
  }
  return out;
}

class PreviewFakes {
 public:
  // `tools`: the fakes to place (by their names here), or a system program's full path to link
  // under its own name (Debian's /usr/bin/adb). The PATH holds these and the plain tools the
  // shell lines use, nothing else, so a tool that is not placed is not found.
  explicit PreviewFakes(const std::vector<std::string>& tools) {
    namespace fs = std::filesystem;
    // The SSH account reads the programs and writes the log, so the folder is not under the
    // tests' private temporary folder.
    ::chmod(root_.c_str(), 0755);
    fs::create_directories(bin);
    fs::create_directories(data);
    ::chmod(bin.c_str(), 0755);
    ::chmod(data.c_str(), 0777);
    for (const auto& t : tools) {
      fs::path from = t.starts_with("/") ? fs::path(t) : fs::path(VELKOR_PREVIEW_FAKES) / t;
      fs::create_symlink(from, bin / from.filename());
    }
    for (const char* sys :
         {"sh",    "dash",  "bash", "cat",   "cut",    "sleep", "rm",        "printf", "env",  "python3",
          "which", "grep",  "sed",  "ps",    "kill",   "head",  "date",      "mkdir",  "ls",   "pkill",
          "true",  "touch", "tail", "nohup", "base64", "tr",    "sha256sum", "mv",     "chmod"}) {
      if (fs::exists(bin / sys)) continue;
      for (const char* root : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        fs::path p = fs::path(root) / sys;
        if (fs::exists(p)) {
          fs::create_symlink(fs::canonical(p), bin / sys);
          break;
        }
      }
    }
  }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(data / name, std::ios::binary) << content;
    ::chmod((data / name).c_str(), 0666);
  }
  std::string log() const {
    std::ifstream in(data / "log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path root() const { return root_; }
  ~PreviewFakes() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PreviewFakes(const PreviewFakes&) = delete;
  PreviewFakes& operator=(const PreviewFakes&) = delete;

 private:
  static std::filesystem::path make_root() {
    char name[] = "/tmp/velkor-preview-XXXXXX";
    return ::mkdtemp(name) ? std::filesystem::path(name) : std::filesystem::path();
  }
  std::filesystem::path root_ = make_root();

 public:
  const std::filesystem::path bin = root_ / "bin";
  const std::filesystem::path data = root_ / "data";
};

}  // namespace velkor::test

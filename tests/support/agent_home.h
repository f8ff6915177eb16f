#pragma once
// A HOME of its own for a test of the agent history readers: small committed files copied in
// (tests/fixtures/agent_home), generated files, and the modification times the readers sort by.
#include <ctime>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace velkor::test {

class AgentHome {
 public:
  AgentHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  // The committed fixture `name` copied to `rel` under HOME (folders made as needed).
  std::filesystem::path copy(const std::string& name, const std::string& rel);
  // `content` written to `rel` under HOME.
  std::filesystem::path write(const std::string& rel, const std::string& content);
  // The committed fixture's bytes.
  static std::string fixture(const std::string& name);
  // Sets the modification time (and access time) without following a final symbolic link.
  static void set_mtime(const std::filesystem::path& p, std::time_t sec, long nsec = 0);

  // ~/.claude/projects/-srv-app: transcripts t01..t25 (t25 newest, modified at 1700000000 + n),
  // t18..t25 each one of the title and model cases, the rest titled "Question <n>"; beside them
  // notes.txt, meta.json and t99.JSONL, and a file named ".jsonl" newer than all.
  void claude_project();
  // A Claude transcript of `n` messages "m1".."m<n>" (odd ones the user's, one second apart).
  std::filesystem::path claude_messages(const std::string& rel, int n);
  // A Claude transcript of about 5 MiB whose last 4,194,304 bytes begin inside a character; its
  // last message is "end".
  std::filesystem::path claude_cut_inside_character(const std::string& rel);
  // ~/.claude/settings.json: ANTHROPIC_MODEL and ANTHROPIC_DEFAULT_SONNET_MODEL the same model,
  // or not JSON.
  enum class ClaudeSettings { SameModelTwice, Broken };
  void claude_settings(ClaudeSettings kind);
  // A Cline session folder whose messages are the committed cline-messages.json.
  void cline_session(const std::string& id, const std::string& cwd, std::time_t mtime);
  // ~/.config/tarnix/antigravity-sessions.json with "agy-steps" (recorded steps), "agy-title"
  // (a title only) and "agy-blank" (a blank title).
  void agy_index();
  // ~/.local/share/opencode/opencode.db made from the committed SQL text `name`.
  std::filesystem::path opencode_store(const std::string& name);
  // A SQLite database at `rel` under HOME made from the committed SQL text `name`.
  std::filesystem::path sql_store(const std::string& name, const std::string& rel);
  // The fake agent CLI linked as ~/.local/bin/<name>.
  std::filesystem::path fake_cli(const std::string& name);

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace velkor::test

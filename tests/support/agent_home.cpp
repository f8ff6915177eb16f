/*
 * Builds a throw-away home folder for a test and fills it with what coding agents keep there:
 * transcripts, settings, session indexes and SQLite stores. Text files go through write(), which
 * makes the parent folders, and set_mtime() then pins the times that matter for sorting. Their
 * content is either a committed fixture or JSON built in place, with transcripts put together one
 * record to a line. A missing fixture, a refused time or an SQL error throws, so a test stops at
 * its set-up instead of running on a half-made home.
 */
#include "support/agent_home.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "db/db.h"

namespace velkor::test {

namespace fs = std::filesystem;

// dir_ is declared before env_, so the folder exists when HOME is pointed at it, and env_ is
// destroyed first. The order of the two members matters.
AgentHome::AgentHome() : env_("HOME", dir_.path().c_str()) {}

std::string AgentHome::fixture(const std::string& name) {
  const auto p = fs::path(VELKOR_AGENT_HOME_FIXTURES) / name;
  // A folder of that name is refused as well, and the message carries the full path that was
  // looked for.
  if (!fs::is_regular_file(p)) throw std::runtime_error("missing fixture " + p.string());
  return read_file(p);
}

fs::path AgentHome::copy(const std::string& name, const std::string& rel) { return write(rel, fixture(name)); }

// `rel` has to be relative: joining an absolute path would drop home() and put the file outside
// the test's folder.
fs::path AgentHome::write(const std::string& rel, const std::string& content) {
  const auto p = home() / rel;
  fs::create_directories(p.parent_path());
  write_file(p, content);
  return p;
}

// Call this after the last write to `p`, since writing moves the modification time again. times[0]
// is the access time, times[1] the modification time.
void AgentHome::set_mtime(const fs::path& p, std::time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + p.string());
}

namespace {

// dump() without an indent escapes line breaks inside strings, so a record stays on one line
// whatever its text holds.
std::string line(const nlohmann::json& v) { return v.dump() + "\n"; }

// `content` is a plain string or, as in t24 below, an array of blocks.
std::string user_line(const nlohmann::json& content) {
  return line({{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}});
}
std::string assistant_line(const std::string& text, const std::string& model) {
  return line({{"type", "assistant"},
               {"message",
                {{"role", "assistant"},
                 {"model", model},
                 {"content", nlohmann::json::array({nlohmann::json{{"type", "text"}, {"text", text}}})}}}});
}

}  // namespace

void AgentHome::claude_project() {
  const std::string dir = ".claude/projects/-srv-app/";
  auto transcript = [&](int n, const std::string& text) {
    char name[8];
    std::snprintf(name, sizeof name, "t%02d", n);
    set_mtime(write(dir + name + ".jsonl", text), 1700000000 + n);
  };
  for (int n = 1; n <= 17; ++n)
    transcript(n, user_line("Question " + std::to_string(n)) + assistant_line("Answer", "claude-sonnet-4"));
  // The first user text lies past the 256 KiB that are read.
  transcript(18, assistant_line(std::string(300 * 1024, 'x'), "claude-big") + user_line("too late"));
  // A model of Claude Code's own ("<synthetic>") is never taken, nor one after the title.
  transcript(19, assistant_line("x", "<synthetic>") + user_line("Why?") + assistant_line("y", "claude-after"));
  // The break is inside the JSON string, so this is still a single record.
  transcript(20, user_line("line one\nline two"));
  transcript(21, user_line(std::string(200, 'a')));
  // A summary record without its "summary" text; t23 is the same case with the text present.
  transcript(22, line({{"type", "summary"}, {"leafUuid", "u"}}) + user_line("ignored"));
  transcript(23, line({{"type", "summary"}, {"summary", "Fix login"}}) + user_line("ignored"));
  // The first block has no text, the second holds only tagged text, and the plain words come
  // third.
  transcript(
      24,
      user_line(nlohmann::json::array({nlohmann::json{{"type", "image"}},
                                       nlohmann::json{{"type", "text"}, {"text", "<ide_selection>x</ide_selection>"}},
                                       nlohmann::json{{"type", "text"}, {"text", "plain words"}}})));
  // The model is named between a tagged command and the first plain question.
  transcript(25, user_line("<command-name>/clear</command-name>") + assistant_line("ok", "claude-opus-4") +
                     user_line("How do I deploy?"));
  // t99.JSONL differs from a transcript's name in case alone. The time is 75 seconds after t25's,
  // so a file listed by mistake would come first in a newest-first order.
  for (const char* other : {"notes.txt", "meta.json", "t99.JSONL"})
    set_mtime(write(dir + other, user_line("not listed")), 1700000100);
  // std::filesystem sees ".jsonl" as a stem with no extension, while a bare suffix test would
  // match it.
  set_mtime(write(dir + ".jsonl", user_line("not listed")), 1700000100);
}

// With n = 3 the file holds m1 (user), m2 (assistant) and m3 (user); n = 0 leaves it empty.
fs::path AgentHome::claude_messages(const std::string& rel, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    const bool user = i % 2 == 1;
    text += line({{"type", user ? "user" : "assistant"},
                  {"timestamp", "2024-01-01T00:00:00Z"},
                  {"message", {{"role", user ? "user" : "assistant"}, {"content", "m" + std::to_string(i)}}}});
  }
  return write(rel, text);
}

fs::path AgentHome::claude_cut_inside_character(const std::string& rel) {
  constexpr std::size_t kTail = 4194304;
  std::string text;
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\u00e9";  // "é", two bytes each
  for (int i = 0; text.size() < 5 * 1024 * 1024; ++i)
    text += line({{"type", i % 2 ? "assistant" : "user"}, {"message", {{"role", "user"}, {"content", accents}}}});
  // Lines whose two-byte characters make every other byte a continuation byte: one more byte in
  // the last line moves the cut by one.
  std::string pad;
  // Rebuilds the whole text with the current pad; the body before the last line never changes.
  auto with_end = [&] {
    return text + line({{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", "end" + pad}}}});
  };
  std::string whole = with_end();
  // Looks at the first byte of the tail. "é" is C3 A9: A9 & C0 gives 80, a continuation byte, so
  // the cut is inside the character; C3 & C0 gives C0, so one more space is added. A cut that
  // falls on the ASCII around the accents moves on in the same way. The text is at least 5 MiB, so
  // the index cannot go below zero.
  while ((static_cast<unsigned char>(whole[whole.size() - kTail]) & 0xC0) != 0x80) {
    pad += ' ';
    whole = with_end();
  }
  return write(rel, whole);
}

// Broken leaves both braces open, so parsing fails at the end of the text. The other kind names
// claude-opus-4 under two keys, leaves one key empty and adds an unrelated one.
void AgentHome::claude_settings(ClaudeSettings kind) {
  if (kind == ClaudeSettings::Broken) {
    write(".claude/settings.json", "{\"env\": {");
    return;
  }
  write(".claude/settings.json", nlohmann::json{{"env",
                                                 {{"ANTHROPIC_MODEL", "claude-opus-4"},
                                                  {"ANTHROPIC_DEFAULT_OPUS_MODEL", ""},
                                                  {"ANTHROPIC_DEFAULT_SONNET_MODEL", "claude-opus-4"},
                                                  {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "claude-haiku-4"},
                                                  {"OTHER", "x"}}}}
                                     .dump());
}

void AgentHome::cline_session(const std::string& id, const std::string& cwd, std::time_t mtime) {
  const std::string dir = ".cline/data/sessions/" + id + "/";
  write(dir + id + ".json", nlohmann::json{{"cwd", cwd}}.dump());
  copy("cline-messages.json", dir + id + ".messages.json");
  // Dates the folder, not the files, and does so last: creating a file in a folder updates the
  // folder's own time.
  set_mtime(home() / dir, mtime);
}

// The times rise from agy-steps to agy-blank, and one has a half second, so they are
// floating-point numbers. Only agy-title names a model.
void AgentHome::agy_index() {
  nlohmann::json index = {
      {"agy-steps",
       {{"path", "/srv/app"},
        {"title", "Steps"},
        {"updated_at", 1700000010.0},
        {"steps",
         nlohmann::json::array(
             {nlohmann::json{{"kind", "user"}, {"content", "Add a test"}},
              nlohmann::json{
                  {"kind", "tool"}, {"content", "ls"}, {"tool", "bash"}, {"success", true}, {"output", "a.txt"}},
              nlohmann::json{{"kind", "assistant"}, {"content", "Done."}}})}}},
      {"agy-title",
       {{"path", "/srv/app"}, {"title", "Only a title"}, {"updated_at", 1700000020.5}, {"model", "gemini-x"}}},
      {"agy-blank", {{"path", "/srv/app"}, {"title", "  "}, {"updated_at", 1700000030.0}}},
  };
  write(".config/tarnix/antigravity-sessions.json", index.dump(2));
}

fs::path AgentHome::opencode_store(const std::string& name) {
  const auto p = home() / ".local/share/opencode/opencode.db";
  // SQLite creates a database file but not the folders above it.
  fs::create_directories(p.parent_path());
  auto conn = db::Connection::open_shared(p);
  if (!conn) throw std::runtime_error("opencode store: " + conn.error());
  if (auto r = conn->exec(fixture(name)); !r) throw std::runtime_error("opencode store: " + r.error());
  return p;
}

// The same steps as opencode_store() for a path of the caller's choice, which also heads the error
// text.
fs::path AgentHome::sql_store(const std::string& name, const std::string& rel) {
  const auto p = home() / rel;
  fs::create_directories(p.parent_path());
  auto conn = db::Connection::open_shared(p);
  if (!conn) throw std::runtime_error(rel + ": " + conn.error());
  if (auto r = conn->exec(fixture(name)); !r) throw std::runtime_error(rel + ": " + r.error());
  return p;
}

// PATH is left as it is. A second call with the same name throws, because the link is already
// there.
fs::path AgentHome::fake_cli(const std::string& name) {
  const auto p = home() / ".local/bin" / name;
  fs::create_directories(p.parent_path());
  fs::create_symlink(VELKOR_FAKE_AGENT, p);
  return p;
}

}  // namespace velkor::test

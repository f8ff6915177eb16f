#pragma once
// What the tests of the real agent CLIs share: a network namespace of the process's own with only
// the loopback interface up, the scripted provider's request log, and one turn through a page of
// velkor-testhost.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "support/offline_net.h"
#include "support/temp_dir.h"

namespace velkor::test {

// The first folder on the way to `program` that another account cannot enter, or none: an agent
// run by the sshd fixture's account must reach the pinned build through every folder.
inline std::optional<std::filesystem::path> closed_to_others(const std::filesystem::path& program) {
  for (auto p = program.parent_path(); p != p.root_path(); p = p.parent_path()) {
    if ((std::filesystem::status(p).permissions() & std::filesystem::perms::others_exec) ==
        std::filesystem::perms::none)
      return p;
  }
  return std::nullopt;
}

// The scripted provider's log, one request a line.
inline std::vector<Json> api_log_lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

// OpenCode's configuration that sends it to the scripted provider at `base` (its chat
// completions): a provider "fake" whose model "scripted" is the default and is priced so that a
// session has a cost, shell and edits allowed.
inline Json scripted_opencode_config(const std::string& base) {
  return Json{
      {"autoupdate", false},
      {"share", "disabled"},
      {"model", "fake/scripted"},
      {"permission", {{"bash", "allow"}, {"edit", "allow"}}},
      {"provider",
       {{"fake",
         {{"npm", "@ai-sdk/openai-compatible"},
          {"name", "Fake"},
          {"options", {{"baseURL", base + "/v1"}, {"apiKey", "sk-offline"}}},
          {"models", {{"scripted", {{"name", "Scripted"}, {"cost", {{"input", 1000}, {"output", 2000}}}}}}}}}}}};
}

// Codex sent to the scripted provider at `base` through a provider of its configuration (the
// Responses API, no retries), Gemini CLI set to its API key (its base address comes from the
// environment), both written into `home`.
inline void codex_gemini_offline_config(const std::filesystem::path& home, const std::string& base) {
  std::filesystem::create_directories(home / ".codex");
  std::filesystem::create_directories(home / ".gemini");
  write_file(home / ".codex/config.toml",
             "model_provider = \"offline\"\n[model_providers.offline]\nname = \"offline\"\nbase_url = \"" + base +
                 "/v1\"\nenv_key = \"OPENAI_API_KEY\"\nwire_api = \"responses\"\nrequest_max_retries = 0\n"
                 "stream_max_retries = 0\n");
  write_file(home / ".gemini/settings.json", R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
}

// Cline keeps its provider in its own settings: `cline` (the pinned build) writes an
// OpenAI-compatible one at the scripted provider's `base` into `home`.
inline Result<void> cline_offline_auth(const std::string& cline, const std::filesystem::path& home,
                                       const std::string& base) {
  platform::process::Options options;
  options.env = {{"HOME", home.string()}, {"CLINE_SESSION_BACKEND_MODE", "local"}, {"CLINE_NO_AUTO_UPDATE", "1"}};
  options.timeout = std::chrono::seconds(60);
  auto auth = platform::process::run(
      cline, {"auth", "-p", "openai", "-k", "sk-offline", "-m", "gpt-scripted", "-b", base + "/v1"}, options);
  if (!auth) return fail(std::move(auth.error()));
  if (!auth->success()) return fail(auth->err);
  return {};
}

// Starts a test host whose agents inherit this process's environment and opens a page on it
// that listens to the turns' steps.
inline Result<void> open_listening_page(const std::string& program, const std::filesystem::path& config,
                                        std::unique_ptr<HostProcess>& host, std::unique_ptr<WsClient>& page) {
  auto h = HostProcess::start(program, {}, config);
  if (!h) return fail(std::move(h.error()));
  host = std::move(*h);
  auto ws = WsClient::connect(host->port(), "/ipc?token=" + host->token() + "&label=main");
  if (!ws) return fail(std::move(ws.error()));
  page = std::move(*ws);
  auto listen = page->call("plugin:event|listen",
                           {{"event", "cli-continue-step"}, {"target", {{"kind", "Any"}}}, {"handler", 1}});
  if (!listen) return fail(std::move(listen.error()));
  return {};
}

// Sends a turn from the page without waiting for it.
inline void send_turn(WsClient& page, const Json& args, std::uint64_t id) {
  page.send_text(Json{{"t", "invoke"}, {"id", id}, {"cmd", "cli_continue_session"}, {"args", args}}.dump());
}

// The turn's reply, its events collected on the way; each frame may take the agent a while.
inline Result<Json> turn_reply(WsClient& page, std::uint64_t id, std::vector<Json>& events) {
  using namespace std::chrono_literals;
  for (;;) {
    auto frame = page.read(120s);
    if (!frame) return fail(frame.error());
    auto m = Json::parse(frame->data);
    if (m.value("t", "") == "event") events.push_back(m["payload"]);
    if (m.value("t", "") == "reply" && m.value("id", 0) == id) {
      if (m.value("ok", false)) return m["value"];
      return fail(m.value("error", std::string()));
    }
  }
}

// Runs a turn and collects its events until the reply, which may take the agent a while.
inline Result<Json> testhost_turn(WsClient& page, const Json& args, std::vector<Json>& events, int id = 9001) {
  send_turn(page, args, static_cast<std::uint64_t>(id));
  return turn_reply(page, static_cast<std::uint64_t>(id), events);
}

}  // namespace velkor::test

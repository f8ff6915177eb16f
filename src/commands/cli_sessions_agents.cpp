// What the history commands ask the agents' own programs and services: the Antigravity CLI for
// its models and its quota, the Gemini CLI's presence, and Cline's service for its list. Each
// party is bounded: a CLI that hangs is ended with its process group, a server that stalls by
// the client's time-outs.
#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "agents/executables.h"
#include "bin_resolver/bin_resolver.h"
#include "bridge/shared_value.h"
#include "commands/cli_sessions_cmd.h"
#include "http/requests.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

namespace velkor::commands::cli_sessions {

namespace fs = std::filesystem;
namespace engine = velkor::cli_sessions;

namespace {

bridge::SharedValue<Limits>& current_limits() {
  static bridge::SharedValue<Limits> l;
  return l;
}

// The last quota read, for every caller alike, with the moment it was stored.
struct QuotaCache {
  std::mutex mu;
  Clock clock;
  std::optional<std::pair<std::chrono::steady_clock::time_point, EngineQuotaResult>> entry;
};
QuotaCache& quota_cache() {
  static QuotaCache c;
  return c;
}
std::chrono::steady_clock::time_point quota_now(QuotaCache& c) {
  return c.clock ? c.clock() : std::chrono::steady_clock::now();
}

platform::process::Options agent_run(std::chrono::milliseconds bound) {
  platform::process::Options o;
  o.env["PATH"] = bin_resolver::widened_path();
  o.timeout = bound;
  // The CLIs print a page of text at most; a flood is not a model list.
  o.max_out = std::size_t{4} << 20;
  return o;
}

}  // namespace

std::string default_cline_base() { return VELKOR_CLINE_BASE; }

Limits limits() { return current_limits().get(); }

void set_limits(const Limits& l) { current_limits().set(l); }

void set_quota_clock(Clock clock) {
  auto& c = quota_cache();
  std::lock_guard lock(c.mu);
  c.clock = std::move(clock);
  c.entry.reset();
}

Result<fs::path> resolve_agy_bin() {
  const auto value = bin_resolver::env_text("TARNIX_AGY_BIN");
  if (!value) return agents::resolve("antigravity");
  const std::string trimmed(bin_resolver::trim(*value));
  std::error_code ec;
  if (!trimmed.empty() && fs::is_regular_file(trimmed, ec)) return fs::path(trimmed);
  return fail(fmt::format("TARNIX_AGY_BIN points at {} but no file is there", trimmed));
}

Result<std::vector<LocalCliModel>> gemini_local_models() {
  if (!agents::resolve("gemini")) return fail("Gemini CLI (gemini) not found");
  return fail("Gemini CLI does not expose a model list; type the model name (for example: gemini-2.5-pro)");
}

std::vector<LocalCliModel> agy_local_models() {
  auto bin = resolve_agy_bin();
  if (!bin) return engine::fallback_agy_models();
  auto run = platform::process::run(bin->string(), {"models"}, agent_run(limits().agy_models));
  if (!run || !run->success() || run->timed_out) return engine::fallback_agy_models();
  auto models = engine::parse_agy_models(platform::utf8_lossy(run->out));
  return models.empty() ? engine::fallback_agy_models() : models;
}

void cline_local_models(std::function<void(Result<std::vector<LocalCliModel>>)> done) {
  const Limits l = limits();
  http::HttpRequest request;
  request.url = l.cline_base + "/api/v1/ai/cline/recommended-models";
  request.method = "GET";
  request.headers = std::map<std::string, std::string>{{"Accept", "application/json"}};
  http::ClientSettings settings;
  settings.connect_timeout = l.cline_connect;
  settings.total_timeout = l.cline_total;
  settings.max_body = std::size_t{8} << 20;
  settings.ca_file = l.cline_ca_file;
  http::start(request, settings, [done = std::move(done)](Result<http::HttpResponse> r) {
    // As Cline does, a service that cannot be reached, fails or lists nothing leaves the models it
    // knows itself.
    if (!r || r->status < 200 || r->status >= 300) return done(engine::fallback_cline_models());
    auto models = engine::parse_cline_models(r->body);
    done(models ? std::move(models) : engine::fallback_cline_models());
  });
}

Result<std::optional<EngineQuotaResult>> engine_quota_body() {
  auto bin = resolve_agy_bin();
  if (!bin) return std::optional<EngineQuotaResult>();
  int start_error = 0;
  auto options = agent_run(limits().agy_usage);
  options.start_error = &start_error;
  auto run = platform::process::run(
      bin->string(), {"--print", "/usage", "--output-format", "json", "--print-timeout", "10s"}, options);
  if (!run) return fail(fmt::format("Failed to run agy /usage: {}", run.error()));
  if (!run->success() || run->timed_out) return std::optional<EngineQuotaResult>();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  auto quota = engine::parse_antigravity_usage_json(platform::utf8_lossy(run->out),
                                                    secs > 0 ? static_cast<std::uint64_t>(secs) : 0);
  if (quota) {
    auto& c = quota_cache();
    std::lock_guard lock(c.mu);
    c.entry.emplace(quota_now(c), *quota);
  }
  return quota;
}

// The cached quota when it is younger than a minute.
std::optional<EngineQuotaResult> cached_quota() {
  auto& c = quota_cache();
  std::lock_guard lock(c.mu);
  if (!c.entry) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(quota_now(c) - c.entry->first);
  if (age.count() >= 60) return std::nullopt;
  return c.entry->second;
}

}  // namespace velkor::commands::cli_sessions

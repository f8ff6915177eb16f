/*
 * Carries out one decoded request and turns every outcome into an IpcResponse. Handler::dispatch
 * checks the token, then the operation's name, and only then answers from the secret store or goes
 * on to the control panel. For the panel it reads the saved connection, builds a SiteApi for this
 * one request and lets operation() settle the server, then the zone, then send the call. Helpers
 * return either a value or a finished IpcResponse, and the first failure is handed back as it
 * stands.
 */
#include "cp_ipc/handler.h"

#include <openssl/crypto.h>

#include <algorithm>

#include <fmt/format.h>

#include "db/db.h"
#include "ssh_secrets/ssh_secrets.h"
#include "text/text.h"

namespace velkor::cp_ipc {
namespace {

constexpr std::string_view kApi = "/api/v2.0/TarnixCp";

// The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both buffers; a
// shorter `given` would be read past its end.
bool same_token(std::string_view given, std::string_view token) {
  // The time taken must not tell a client how much of its guess was right.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool blank(const std::optional<std::string>& v) { return !v || text::trim(*v).empty(); }

std::string enc(std::string_view v) { return text::percent_encode(v); }

using Called = std::variant<Json, IpcResponse>;

// Makes one panel call and yields either the parsed body or the finished error: no answer gives
// site_unreachable, a status outside 200 to 299 goes through map_site_error, and a body that is
// not JSON gives site_error. An empty body fails the parse as well, even with a 2xx status.
Called call(SiteApi& site, std::string_view method, std::string_view path,
            const std::optional<std::string>& body = std::nullopt) {
  auto answer = site.request(method, path, body);
  if (!answer) return IpcResponse::error("site_unreachable", answer.error());
  if (answer->status < 200 || answer->status > 299) return map_site_error(*answer);
  // With exceptions switched off, nlohmann reports bad input as a discarded value, which has to be
  // tested before the document is used.
  auto doc = Json::parse(answer->body, nullptr, false);
  if (doc.is_discarded()) return IpcResponse::error("site_error", "the site returned malformed JSON");
  return doc;
}

IpcResponse reply(Called called) {
  if (auto* failed = std::get_if<IpcResponse>(&called)) return std::move(*failed);
  return IpcResponse::success(std::move(std::get<Json>(called)));
}

// Returns the error to send, or nothing when the member is there. Only absence is refused: an
// empty string passes and is sent to the panel as given.
std::optional<IpcResponse> require(const std::optional<std::string>& value, std::string_view key) {
  if (value) return std::nullopt;
  return IpcResponse::error("bad_request", fmt::format("{} is required", key));
}

}  // namespace

Result<SiteResponse> HttpSite::request(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body) {
  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  SiteCall c{.url = std::string(base) + std::string(path), .method = std::string(method), .headers = {}, .body = body};
  c.headers["X-API-Key"] = api_key_;
  // A key with exactly two dots has the three-part shape of a JWT and is sent as a bearer token
  // too: "a.b.c" gets both headers, "abc" only X-API-Key.
  if (std::count(api_key_.begin(), api_key_.end(), '.') == 2) c.headers["Authorization"] = "Bearer " + api_key_;
  auto started = std::chrono::steady_clock::now();
  auto answer = execute_(c, limit_);
  // The client's own time-out has a text of its own; whatever failed once the limit had passed
  // failed for want of time. libcurl's timers run on a clock of their own and may fire a few
  // milliseconds before ours has seen the whole limit.
  constexpr std::chrono::milliseconds kTimerSlack{50};
  // With a limit of 30,000 ms, a failure after 29,960 ms counts as a time-out (29,960 + 50 >=
  // 30,000), while one after 2,000 ms keeps the client's own error text. A successful answer is
  // never turned into a time-out, however late it came.
  if (!answer && std::chrono::steady_clock::now() - started + kTimerSlack >= limit_) {
    return fail("the site did not answer in time");
  }
  return answer;
}

// Checks the application's switch, then the connection's row and its own switch, and decrypts
// last, so a refused request never has its secret decrypted. When the application's switch cannot
// be read, for want of a database, a lock or a working query, access counts as disabled; later
// failures give Unavailable.
SecretOutcome DbSecrets::ssh_secret(std::int64_t connection_id) {
  if (!db_) return DisabledGlobal{};
  auto conn = db_->lock();
  if (!conn) return DisabledGlobal{};

  auto global = (*conn)->prepare("SELECT value FROM settings WHERE key = 'tarnixMcpAccess'");
  if (!global) return DisabledGlobal{};
  auto row = global->step();
  if (!row) return DisabledGlobal{};
  // No settings row at all leaves access on; a row that exists must hold one of the accepted
  // words.
  if (*row) {
    // Trimmed and lowercased first, so " Yes " is accepted; "0", an empty value and any unknown
    // word refuse access.
    auto value = text::ascii_lower(text::trim(global->column_text(0)));
    if (value != "1" && value != "on" && value != "yes" && value != "true" && value != "enabled") {
      return DisabledGlobal{};
    }
  }

  // COALESCE makes a NULL mcp_enabled count as 1, so a connection on which the switch was never
  // set is open to access.
  auto q = (*conn)->prepare("SELECT COALESCE(mcp_enabled, 1), passphrase FROM ssh_connections WHERE id = ?1");
  if (!q) return Unavailable{};
  q->bind(1, connection_id);
  auto found = q->step();
  if (!found) return Unavailable{};
  if (!*found) return NoSecret{};
  if (q->column_int64(0) != 1) return DisabledConnection{};
  // A NULL or empty passphrase means nothing was saved, which dispatch reports as a success with a
  // null secret, not as an error.
  if (q->column_type(1) == db::ColumnType::Null) return NoSecret{};
  std::string stored = q->column_text(1);
  if (stored.empty()) return NoSecret{};
  auto plain = ssh_secrets::decrypt(stored);
  if (!plain) return Unavailable{};
  return Secret{std::move(*plain)};
}

// Gives whatever could be read: without a database or its lock both members stay absent, and a URL
// that trims to nothing counts as absent. No error is reported here; dispatch answers
// not_configured for the missing part.
PandrelConnection read_pandrel_connection(db::DatabaseState* db, const PanelAccess& panel) {
  PandrelConnection out;
  if (!db) return out;
  auto conn = db->lock();
  if (!conn) return out;
  if (auto q = (*conn)->prepare("SELECT value FROM settings WHERE key = ?1")) {
    q->bind(1, std::string_view("panDrelUrl"));
    if (auto row = q->step(); row && *row) {
      std::string value = q->column_text(0);
      auto url = text::trim(value);
      if (!url.empty()) out.url = std::string(url);
    }
  }
  // `conn` is still in scope, which keeps the lock that load_api_key expects its caller to hold.
  if (panel.load_api_key) out.api_key = panel.load_api_key(**conn);
  return out;
}

IpcResponse Handler::dispatch(const IpcRequest& r) {
  // This comes before the look at `op`, so a wrong token gets the same answer whatever operation
  // it names.
  if (!same_token(r.token, token_)) return IpcResponse::error("unauthorized", "IPC token mismatch");
  if (std::find(ALLOWED_OPS.begin(), ALLOWED_OPS.end(), r.op) == ALLOWED_OPS.end()) {
    return IpcResponse::error("unknown_op", "operation is not allowed");
  }

  if (r.op == "ssh.secret.get") {
    if (!r.connection_id) return IpcResponse::error("bad_request", "connectionId is required");
    auto outcome = secrets_.ssh_secret(*r.connection_id);
    if (auto* s = std::get_if<Secret>(&outcome)) return IpcResponse::success(Json{{"secret", s->text}});
    if (std::holds_alternative<NoSecret>(outcome)) return IpcResponse::success(Json{{"secret", nullptr}});
    if (std::holds_alternative<DisabledGlobal>(outcome)) {
      return IpcResponse::error("mcp_disabled_global",
                                "tarnix-mcp access is disabled in Tarnix Settings — do not retry.");
    }
    if (std::holds_alternative<DisabledConnection>(outcome)) {
      return IpcResponse::error("mcp_disabled_connection",
                                "tarnix-mcp access is disabled for this connection — do not retry.");
    }
    // Unavailable is the only outcome left at this point; a new alternative in SecretOutcome needs
    // its own branch above, or it would be reported as an unreadable password.
    return IpcResponse::error("secret_unavailable",
                              "The saved password could not be read from Tarnix (keychain locked or denied).");
  }

  auto saved = connection_();
  if (blank(saved.url)) {
    return IpcResponse::error("not_configured", "no Pandrel connection is saved in Tarnix (API URL + API key)");
  }
  if (!saved.api_key) return IpcResponse::error("not_configured", "the saved Pandrel connection has no API key");
  auto site = make_site_(saved);
  return operation(*site, r);
}

// Uses the id the client gave, trimmed, without asking the panel; otherwise lists the servers and
// succeeds only when exactly one DNS server with an id is found. Picking among several would risk
// changing records on the wrong one.
Handler::Picked Handler::server_id(SiteApi& site, const std::optional<std::string>& given) {
  if (!blank(given)) return std::string(text::trim(*given));
  auto listed = call(site, "GET", fmt::format("{}/Servers", kApi));
  if (auto* failed = std::get_if<IpcResponse>(&listed)) return std::move(*failed);
  std::vector<std::string> ids;
  for (const auto& entry : list_items(std::get<Json>(listed), "servers")) {
    if (!entry.is_object()) continue;
    bool dns = false;
    if (auto t = entry.find("type"); t != entry.end() && t->is_string()) {
      dns = text::equals_ascii_nocase(t->get_ref<const std::string&>(), "dns");
    }
    // A server whose type is not "dns" still counts when its capabilities name it: type "web" with
    // ["dns"] qualifies. The type is compared without regard to case, the capability exactly.
    if (auto c = entry.find("capabilities"); !dns && c != entry.end() && c->is_array()) {
      dns = std::any_of(c->begin(), c->end(), [](const Json& v) { return v.is_string() && v == "dns"; });
    }
    if (!dns) continue;
    if (auto id = entry.find("id"); id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  if (ids.empty()) return IpcResponse::error("server_required", "no DNS server is attached to this workspace");
  if (ids.size() > 1) {
    return IpcResponse::error("server_ambiguous", "several DNS servers are attached; pass serverId explicitly");
  }
  return ids.front();
}

// A given zone id wins and saves the lookup; otherwise the zone's name is searched among the zones
// of `server`, which must therefore be settled first. The first matching name decides.
Handler::Picked Handler::zone_id(SiteApi& site, const std::string& server, const IpcRequest& r) {
  if (!blank(r.zone_id)) return std::string(text::trim(*r.zone_id));
  if (blank(r.zone)) return IpcResponse::error("bad_request", "zone is required");
  std::string wanted = text::ascii_lower(text::trim(*r.zone));
  auto listed = call(site, "GET", fmt::format("{}/Dns/Zones?serverId={}", kApi, enc(server)));
  if (auto* failed = std::get_if<IpcResponse>(&listed)) return std::move(*failed);
  for (const auto& entry : list_items(std::get<Json>(listed), "zones")) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    // Panel names may carry the root dot: "Example.com." is cut to "Example.com" and matches a
    // wanted "example.com".
    std::string_view n = name->get_ref<const std::string&>();
    while (n.ends_with('.')) n.remove_suffix(1);
    if (!text::equals_ascii_nocase(n, wanted)) continue;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return IpcResponse::error("site_error", "the zone entry has no id");
    return id->get<std::string>();
  }
  return IpcResponse::error("zone_not_found", fmt::format("no zone named '{}' on this server", wanted));
}

IpcResponse Handler::operation(SiteApi& site, const IpcRequest& r) {
  if (r.op == "servers.list") return reply(call(site, "GET", fmt::format("{}/Servers", kApi)));

  // Update and delete are checked before the server and zone lookups, so an incomplete request
  // costs no panel call.
  if (r.op == "dns.records.update") {
    for (auto [v, k] :
         {std::pair{&r.record_id, "recordId"}, {&r.expected_content, "expectedContent"}, {&r.content, "content"}}) {
      if (auto missing = require(*v, k)) return *missing;
    }
  } else if (r.op == "dns.records.delete") {
    for (auto [v, k] : {std::pair{&r.record_id, "recordId"}, {&r.expected_content, "expectedContent"}}) {
      if (auto missing = require(*v, k)) return *missing;
    }
  }

  auto server_pick = server_id(site, r.server_id);
  if (auto* failed = std::get_if<IpcResponse>(&server_pick)) return std::move(*failed);
  const std::string server = std::get<std::string>(server_pick);
  if (r.op == "dns.zones.list") {
    return reply(call(site, "GET", fmt::format("{}/Dns/Zones?serverId={}", kApi, enc(server))));
  }

  auto zone_pick = zone_id(site, server, r);
  if (auto* failed = std::get_if<IpcResponse>(&zone_pick)) return std::move(*failed);
  const std::string zone = std::get<std::string>(zone_pick);

  if (r.op == "dns.records.list") {
    return reply(call(site, "GET", fmt::format("{}/Dns/Zones/{}/Records?serverId={}", kApi, enc(zone), enc(server))));
  }
  if (r.op == "dns.records.create") {
    for (auto [v, k] : {std::pair{&r.type, "type"}, {&r.name, "name"}, {&r.content, "content"}}) {
      if (auto missing = require(*v, k)) return *missing;
    }
    // nlohmann's plain object keeps its keys sorted, which is the order the panel is sent.
    nlohmann::json body{
        {"content", *r.content}, {"name", *r.name}, {"serverId", server}, {"type", *r.type}, {"zoneId", zone}};
    // Sent only when the client gave them, so the panel can tell "not mentioned" from false or 0.
    if (r.proxied) body["proxied"] = *r.proxied;
    if (r.ttl) body["ttl"] = *r.ttl;
    return reply(call(site, "POST", fmt::format("{}/Dns/Records", kApi), body.dump()));
  }
  if (r.op == "dns.records.update") {
    nlohmann::json body{
        {"content", *r.content}, {"expectedContent", *r.expected_content}, {"serverId", server}, {"zoneId", zone}};
    if (r.proxied) body["proxied"] = *r.proxied;
    if (r.ttl) body["ttl"] = *r.ttl;
    // The record id travels in the path and is percent-encoded, so a slash or question mark inside
    // it cannot change which resource is addressed.
    return reply(call(site, "PUT", fmt::format("{}/Dns/Records/{}", kApi, enc(*r.record_id)), body.dump()));
  }
  // dns.records.delete: without a confirmation the panel answers the plan of the deletion.
  std::string path = fmt::format("{}/Dns/Records/{}?serverId={}&zoneId={}&expectedContent={}", kApi, enc(*r.record_id),
                                 enc(server), enc(zone), enc(*r.expected_content));
  // An empty `confirm` counts as none: "" yields "&plan=1", while "abc" yields "&confirm=abc".
  if (r.confirm && !r.confirm->empty()) path += "&confirm=" + enc(*r.confirm);
  else path += "&plan=1";
  // Reached by elimination, not by a test of `op`: any operation not handled above ends here as a
  // DELETE. A name added to ALLOWED_OPS needs its own branch before this point.
  return reply(call(site, "DELETE", path));
}

// Turns a refusal of the panel into an error code for the client. For 401 and 403 the panel's own
// text is dropped for a fixed one; the other statuses pass it on.
IpcResponse map_site_error(const SiteResponse& response) {
  std::string detail = fmt::format("the site answered HTTP {}", response.status);
  auto doc = Json::parse(response.body, nullptr, false);
  if (doc.is_object()) {
    // The first member present decides, even if it is not a text: {"detail": 5, "message": "x"}
    // with status 500 keeps the default and ends as "HTTP 500: the site answered HTTP 500".
    for (const char* member : {"detail", "message", "error"}) {
      auto it = doc.find(member);
      if (it == doc.end()) continue;
      if (it->is_string()) detail = it->get<std::string>();
      break;
    }
  }
  switch (response.status) {
    case 401:
    case 403: return IpcResponse::error("site_unauthorized", "the site rejected the saved connection");
    case 404: return IpcResponse::error("not_found", detail);
    case 409: return IpcResponse::error("conflict", detail);
    default: return IpcResponse::error("site_error", fmt::format("HTTP {}: {}", response.status, detail));
  }
}

// Accepts a bare array or an object holding the array under `member`. Any other shape gives an
// empty list, which server_id reports as server_required and zone_id as zone_not_found.
std::vector<Json> list_items(const Json& value, std::string_view member) {
  if (value.is_array()) return std::vector<Json>(value.begin(), value.end());
  if (value.is_object()) {
    auto it = value.find(member);
    if (it != value.end() && it->is_array()) return std::vector<Json>(it->begin(), it->end());
  }
  return {};
}

}  // namespace velkor::cp_ipc

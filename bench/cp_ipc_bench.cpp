// The loopback bridge: what it adds to a control-panel call, and how many saved secrets it
// serves a second.
//   - `servers.list` through the bridge (connect, request line, the panel's call, reply line)
//     against a plain libcurl GET of the same route of the fake panel with the same headers,
//     a fresh handle each time as the bridge's client makes; the two take turns. Target: the
//     bridge adds < 2 ms at the median.
//   - `ssh.secret.get` of a sealed secret by 8 clients at once, each a new connection per
//     request as the helper makes: requests per second.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "bench_timing.h"
#include "commands/credentials.h"
#include "cp_ipc/bridge_support.h"
#include "ssh_secrets/ssh_secrets.h"
#include "support/temp_dir.h"

namespace {

using namespace velkor;
using nlohmann::json;

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

bool curl_get(const std::string& url, const std::string& key) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("X-API-Key: " + key).c_str());
  headers = curl_slist_append(headers, "User-Agent: Velkor");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  long status = 0;
  bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok && status == 200;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  // The key store and the master key stay in a folder of the benchmark's own.
  test::TempDir home;
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  curl_global_init(CURL_GLOBAL_DEFAULT);

  test::FakePanel panel;
  if (panel.port == 0) {
    std::fprintf(stderr, "the fake panel did not start\n");
    return 1;
  }
  panel.routes(json::array({{{"method", "GET"},
                             {"path", "/api/v2.0/TarnixCp/Servers"},
                             {"body", R"({"servers":[{"id":"d1","type":"dns"}]})"}}}));
  test::TempDir dir;
  test::TestBridge bridge(dir.path());
  const std::string key = "bench-key";
  bridge.sql("INSERT INTO settings (key, value) VALUES ('panDrelUrl', '" + panel.base() + "')");
  if (!commands::credentials::save_credential(commands::credentials::kPandrelAccount, key)) {
    std::fprintf(stderr, "the key store took no key\n");
    return 1;
  }
  const std::string url = panel.base() + "/api/v2.0/TarnixCp/Servers";

  // Warm both roads once.
  (void)bridge.call({{"op", "servers.list"}});
  (void)curl_get(url, key);
  std::vector<double> through, direct;
  for (int i = 0; i < rounds; ++i) {
    bool ok = true;
    through.push_back(bench::time_ms([&] { ok = bridge.call({{"op", "servers.list"}})["ok"] == true; }));
    if (!ok) return std::fprintf(stderr, "servers.list through the bridge failed\n"), 1;
    direct.push_back(bench::time_ms([&] { ok = curl_get(url, key); }));
    if (!ok) return std::fprintf(stderr, "the direct GET failed\n"), 1;
  }
  double b = bench::median(through), d = bench::median(direct);
  fmt::print(
      "servers.list through the bridge: p50 {:.3f} ms; direct libcurl GET: p50 {:.3f} ms; added {:.3f} ms "
      "(target < 2 ms), ratio {:.2f}  [{} rounds each]\n",
      b, d, b - d, b / d, rounds);

  auto sealed = ssh_secrets::encrypt_if_needed("bench secret");
  if (!sealed) return std::fprintf(stderr, "%s\n", sealed.error().c_str()), 1;
  bridge.sql("INSERT INTO ssh_connections (id, name, host, username, passphrase) VALUES (1, 'b', 'h', 'u', '" +
             *sealed + "')");
  if (bridge.call({{"op", "ssh.secret.get"}, {"connectionId", 1}}).dump() !=
      R"({"ok":true,"data":{"secret":"bench secret"}})") {
    return std::fprintf(stderr, "ssh.secret.get failed\n"), 1;
  }
  // The bridge's own share: one connection, one request, one database read, no panel.
  std::vector<double> alone;
  for (int i = 0; i < rounds; ++i) {
    alone.push_back(bench::time_ms([&] { (void)bridge.call({{"op", "ssh.secret.get"}, {"connectionId", 1}}); }));
  }
  fmt::print("ssh.secret.get alone: p50 {:.3f} ms\n", bench::median(alone));

  constexpr int kClients = 8;
  const int per_client = 2000;
  std::atomic<int> failed{0}, busy{0};
  double ms = bench::time_ms([&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < per_client; ++i) {
          // A client that finds all eight slots taken is told so and asks again, as the helper does.
          while (true) {
            auto r = bridge.call({{"op", "ssh.secret.get"}, {"connectionId", 1}});
            if (r["ok"] == true) break;
            if (r["code"] != "busy") {
              ++failed;
              break;
            }
            ++busy;
          }
        }
      });
    }
    for (auto& t : clients) t.join();
  });
  fmt::print(
      "ssh.secret.get, {} clients: {:.0f} requests/s ({} requests in {:.0f} ms; {} busy answers retried, {} "
      "failed)\n",
      kClients, kClients * per_client / (ms / 1000.0), kClients * per_client, ms, busy.load(), failed.load());
  return failed.load() == 0 ? 0 : 1;
}

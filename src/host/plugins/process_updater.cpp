// The process plug-in's restart and the updater plug-in: the check against the built-in feed,
// and the download, verification and installation with progress on the page's channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "host/page_hub.h"
#include "lib/window_host.h"
#include "host/plugins/args.h"
#include "host/plugins/plugins.h"
#include "platform/updater/updater.h"

namespace velkor::plugins {

namespace {

// The update the last check found, per window: download_and_install installs that one.
class PendingUpdates {
 public:
  void set(const std::string& label, std::optional<updater::Update> update) {
    std::lock_guard lock(mu_);
    if (update) updates_[label] = std::move(*update);
    else updates_.erase(label);
  }
  std::optional<updater::Update> get(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = updates_.find(label);
    if (it == updates_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, updater::Update> updates_;
};

PendingUpdates& pending() {
  static PendingUpdates p;
  return p;
}

// The feed, key and transfer options of the next check or download: the built-in ones unless a
// host chose a feed of its own.
struct FeedChoice {
  std::vector<std::string> endpoints;
  std::string pubkey;
  updater::HttpOptions http;
};

std::mutex feed_mu;
std::optional<UpdateFeed> chosen_feed;

FeedChoice feed_choice(const AppContext& ctx) {
  std::lock_guard lock(feed_mu);
  if (!chosen_feed) return {ctx.updater_endpoints, ctx.updater_pubkey, {}};
  updater::HttpOptions http;
  http.allow_insecure_http = true;
  http.insecure_http_loopback_only = true;
  return {{chosen_feed->endpoint}, chosen_feed->pubkey, http};
}

// A download arrives in thousands of chunks (one per read of the socket); the page only needs to
// hear of them as often as it can show them. Chunks are summed and reported at most once per
// interval, and whatever is left goes out before "Finished", so the lengths still add up.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::milliseconds(25);

  explicit ProgressPacer(std::function<void(const updater::Progress&)> send) : send_(std::move(send)) {}

  void on(const updater::Progress& p) {
    if (p.kind != updater::Progress::Kind::Progress) {
      flush();
      send_(p);
      return;
    }
    pending_ += p.chunk_length;
    if (Clock::now() - last_ >= kInterval) flush();
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    send_({updater::Progress::Kind::Progress, std::nullopt, pending_});
    pending_ = 0;
    last_ = Clock::now();
  }

  std::function<void(const updater::Progress&)> send_;
  std::uint64_t pending_ = 0;
  Clock::time_point last_{};
};

}  // namespace

void use_update_feed(UpdateFeed feed) {
  std::lock_guard lock(feed_mu);
  chosen_feed = std::move(feed);
}

void register_process(PluginTable& t) {
  // The host ends the process only after this answer has left.
  t.add("plugin:process|restart", [](PluginCall c, PluginReply reply) {
    auto r = c.hub.windows().restart();
    if (!r) return reply(fail(r.error()));
    reply(Json(nullptr));
  });
  // The page's answer to a quit it was asked about; the host ends the loop after this answer.
  t.add("plugin:process|exit", [](PluginCall c, PluginReply reply) {
    auto r = c.hub.windows().quit();
    if (!r) return reply(fail(r.error()));
    reply(Json(nullptr));
  });
}

void register_updater(PluginTable& t) {
  t.add("plugin:updater|check", [](PluginCall c, PluginReply reply) {
    const auto& ctx = c.hub.app().context();
    c.hub.app().runtime().spawn_blocking(
        [feed = feed_choice(ctx), version = ctx.version, label = c.page->label(), reply = std::move(reply)] {
          Result<std::optional<updater::Update>> found = fail("no update endpoint is configured");
          for (const auto& endpoint : feed.endpoints) {
            found = updater::check(endpoint, version, feed.http);
            if (found) break;
          }
          if (!found) return reply(fail(found.error()));
          pending().set(label, *found);
          reply(*found ? updater::update_json(**found) : Json(nullptr));
        });
  });

  t.add("plugin:updater|download_and_install", [](PluginCall c, PluginReply reply) {
    constexpr std::string_view cmd = "download_and_install";
    auto on_event = c.args.is_object() && c.args.contains("onEvent") ? &c.args["onEvent"] : nullptr;
    if (!on_event) return reply(fail(bridge::invalid_args("onEvent", cmd, bridge::missing_key("onEvent", cmd))));
    auto id = bridge::channel_id(*on_event);
    if (!id) return reply(fail(bridge::invalid_args("onEvent", cmd, id.error())));
    auto update = pending().get(c.page->label());
    if (!update) return reply(fail("no update to install: check for updates first"));
    auto target = updater::running_executable();
    if (!target) return reply(fail(target.error()));

    Channel channel(*id, c.page);
    c.hub.app().runtime().spawn_blocking([update = std::move(*update), feed = feed_choice(c.hub.app().context()),
                                          target = std::move(*target), channel, reply = std::move(reply)] {
      ProgressPacer pacer([&](const updater::Progress& p) { channel.send(updater::progress_json(p)); });
      auto r = updater::download_and_install(
          update, feed.pubkey, target, [&](const updater::Progress& p) { pacer.on(p); }, feed.http);
      channel.close();
      reply(r ? Result<Json>(Json(nullptr)) : fail(r.error()));
    });
  });
}

}  // namespace velkor::plugins

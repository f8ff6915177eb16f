#include "lib/application.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/cli_sessions_cmd.h"
#include "commands/credentials.h"
#include "commands/db_manager.h"
#include "commands/git_remote_cmd.h"
#include "commands/http_client.h"
#include "commands/mcp.h"
#include "commands/search.h"
#include "commands/sim_preview.h"
#include "commands/ssh_cmd.h"
#include "commands/terminal.h"
#include "commands/tunnel.h"
#include "cp_ipc/cp_ipc.h"
#include "db/db.h"
#include "lib/launch_handling.h"
#include "menu/menu.h"
#include "platform/files/files.h"
#include "platform/keystore/keystore.h"
#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"
#include "services/services.h"
#include "sftp/sftp.h"
#include "ssh/known_hosts.h"
#include "ssh_listener/ssh_listener.h"
#include "ssh_secrets/ssh_secrets.h"
#include "tool_registry/tool_registry.h"

namespace velkor {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Result<db::Connection> open_database(const std::filesystem::path& folder) {
  auto conn = db::init_database_at(folder);
  if (conn) return conn;
  warn(fmt::format("Warning: Failed to initialize database: {}. Using in-memory fallback.", conn.error()));
  // The fallback has no tables, so every settings command fails with the database's own text
  // and the interface can say so. With tables, saves would answer success and be gone at the
  // next start without a word. The damaged file is left exactly as it is.
  auto mem = db::Connection::open_in_memory();
  if (mem) return mem;
  warn(fmt::format("Fatal: Failed to create fallback in-memory DB: {}", mem.error()));
  mem = db::Connection::open_in_memory();
  if (mem) return mem;
  return fail("Cannot create in-memory SQLite database — app cannot continue");
}

}  // namespace

Result<AppContext> build_context_on_thread() {
  struct Job {
    Result<AppContext> result = fail("the context thread did not run");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->result = build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    warn("Fatal: unable to create thread with 8MiB stack");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return job.result;
}

Application::Application(std::vector<std::string> args, AppContext ctx)
    : args_(std::move(args)), context_(std::move(ctx)), shared_(std::make_shared<AppShared>()) {
  shared_->app_dir = platform::app_dir();
}

Application::~Application() { exit(); }

std::expected<std::unique_ptr<Application>, Application::StartError> Application::start(std::vector<std::string> args) {
  // Finder quick actions, kept up to date in the background; nothing waits for them. Where the
  // Finder does not exist there is nothing to install and no thread.
  if (services::install_supported()) std::thread(services::ensure_services).detach();

  auto pending_path = pending_path_from(args);

  auto ctx = build_context_on_thread();
  if (!ctx) return std::unexpected(StartError{ctx.error(), true});

  std::unique_ptr<Application> app(new Application(std::move(args), std::move(*ctx)));
  // Shared states, in registration order; each subsystem adds its own here.
  app->shared_->states.manage(std::make_shared<commands::terminal::PtyLocalState>());
  app->shared_->states.manage(std::make_shared<commands::ssh::SshState>());
  app->shared_->states.manage(std::make_shared<commands::sim_preview::SimPreviewState>());
  app->shared_->states.manage(std::make_shared<sftp::SftpState>());
  app->shared_->states.manage(std::make_shared<commands::cli_sessions::AgentState>());
  // Kills the tunnels an earlier run left behind before any new one can open.
  app->shared_->states.manage(std::make_shared<commands::tunnel::SshTunnelManager>());
  app->shared_->states.manage(std::make_shared<commands::db_manager::DbManagerState>());
  app->shared_->states.manage(std::make_shared<git_remote::RemoteGitCache>());
  // The file-name index feeds each kept path to a path search engine, a fresh one per index.
  app->shared_->states.manage(
      std::make_shared<commands::search::FilenameSearchState>(commands::search::file_index_engine()));
  app->shared_->states.manage(std::make_shared<PendingOpen>());

  register_all_commands(app->table_);
  app->dispatcher_ = std::make_unique<bridge::Dispatcher>(app->table_, app->handle(), app->runtime_, app->lanes_);

  if (auto r = app->setup(pending_path); !r) return std::unexpected(StartError{r.error(), false});
  return app;
}

Result<void> Application::setup(const std::optional<std::string>& pending_path) {
  std::error_code ec;
  std::filesystem::remove(single_instance::open_window_marker(), ec);

  // OpenCode is told where this install's MCP server lies at every start, off the start-up path:
  // the Node.js discovery reads folders, and the command serializes with this run.
  std::thread([] {
    if (auto r = commands::mcp::register_opencode_mcp(); !r) {
      warn(fmt::format("Warning: could not register the opencode MCP server: {}", r.error()));
    }
  }).detach();

  // The folder holds the settings, saved connections and, without a keyring, every secret:
  // closed to other users, an older folder made under a lax umask included.
  platform::make_private_dir(shared_->app_dir);
  // The editor's local copies of remote files: their text may be anything on the host the user
  // can read, so nobody else on this machine may list or open them.
  platform::make_private_dir(shared_->app_dir / "edit");
  // A save cut short between making its temporary file and renaming it leaves that file for
  // good; the key store's holds every secret. Start-up runs once for an application folder (a
  // later launch hands over to the first), so none of them belongs to a save in progress.
  platform::remove_temp_files(shared_->app_dir, keystore::temp_prefix(keystore::kFileName));
  platform::remove_own_temp_files(shared_->app_dir, ssh::known_hosts::path());

  auto conn = open_database(shared_->app_dir);
  if (!conn) return fail(conn.error());
  shared_->states.manage(std::make_shared<db::DatabaseState>(std::move(*conn)));

  // The tool-name registry starts from the names stored (an older version's setting read into
  // the store on the first start), never from empty ones.
  tool_registry::set_overrides_loader([]() -> tool_registry::Overrides {
    auto stored = tool_registry::read_app_store();
    if (!stored) warn(fmt::format("Warning: could not read the tool registry's names: {}", stored.error()));
    return stored ? std::move(*stored) : tool_registry::Overrides{};
  });

  // Passphrases that older versions kept in plain text are sealed once, off the main thread.
  // The thread holds the database for the whole run, key store access included.
  std::thread([state = shared_->states.try_get<db::DatabaseState>()] {
    auto guard = state->lock();
    if (!guard) return;
    auto counts = ssh_secrets::migrate_plaintext(**guard);
    if (counts && (counts->migrated != 0 || counts->failed != 0)) {
      warn(fmt::format("ssh secrets: encrypted {}, failed {}", counts->migrated, counts->failed));
    }
  }).detach();

  // The control panel's helper finds the bridge through its descriptor beside the database.
  if (auto bridge = cp_ipc::start(handle(), shared_->app_dir, control_panel_access())) {
    shared_->states.manage(*bridge);
  } else {
    warn(fmt::format("Warning: CP IPC listener unavailable: {}", bridge.error()));
  }

  // The menu speaks the language chosen when the program started; a change shows at the next start.
  shared_->states.manage(std::make_shared<menu::MenuState>(menu::build_menu(handle(), context_.product_name)));

  if (pending_path) {
    shared_->states.try_get<PendingOpen>()->set(pending_mode_from(args_), *pending_path);
  }
  // Folders handed over as URLs (a file manager's launch) arrive before any window exists.
  handle_opened_folders(handle(), opened_urls_in(args_), nullptr, single_instance::open_window_marker());
  return {};
}

void Application::on_menu_event(std::string_view id) {
  if (id == "about") handle().emit("open-about", nullptr);
  else if (id == "check-updates") handle().emit("check-updates", nullptr);
}

bool Application::exit() {
  if (exited_) return stopped_clean_;
  exited_ = true;
  // A helper that reads the descriptor after this must not find a port nobody will answer on.
  if (auto bridge = shared_->states.try_get<cp_ipc::CpIpcState>()) cp_ipc::remove_descriptor(*bridge);
  // Tunnels first: an open still waiting for its forward then ends at once, and a host that has
  // to abandon running commands (and so never destroys the states) still leaves no ssh behind.
  if (auto tunnels = shared_->states.try_get<commands::tunnel::SshTunnelManager>()) tunnels->shut_down();
  // Turns on SSH hosts are stopped there as their stop command would, before their local side
  // is let go: the host keeps running what this process no longer waits for.
  commands::cli_sessions::stop_remote_turns(kRemoteStopWait);
  // A command stuck in a read that never returns must not keep the program from ending.
  const Deadline deadline = std::chrono::steady_clock::now() + kExitWait;
  // The built-in SSH server's threads must be gone before the process's exit handlers free the
  // crypto library they still clean up after; one left running counts as an unclean stop.
  bool server_done = ssh_listener::shut_down(deadline);
  bool lanes_done = lanes_.stop(deadline);
  bool pool_done = runtime_.stop(deadline);
  stopped_clean_ = server_done && lanes_done && pool_done;
  return stopped_clean_;
}

cp_ipc::PanelAccess control_panel_access() {
  return cp_ipc::PanelAccess{
      .load_api_key = [](db::Connection& conn) { return commands::credentials::load_pandrel_api_key(conn); },
      .execute = [](const cp_ipc::SiteCall& call, std::chrono::milliseconds limit) -> Result<cp_ipc::SiteResponse> {
        namespace http = commands::http_client;
        http::ClientSettings settings;
        settings.connect_timeout = limit;
        settings.total_timeout = limit;
        auto answer = http::execute(http::HttpRequest{.url = call.url,
                                                      .method = call.method,
                                                      .headers = call.headers,
                                                      .body = call.body,
                                                      .skip_tls_verify = false},
                                    settings);
        if (!answer) return fail(answer.error());
        return cp_ipc::SiteResponse{answer->status, std::move(answer->body)};
      },
  };
}

void set_http_timeout(std::chrono::milliseconds timeout) {
  auto settings = commands::http_client::default_settings();
  settings.total_timeout = timeout;
  commands::http_client::set_default_settings(settings);
}

void set_agent_poll_bounds(std::chrono::milliseconds quiet, std::chrono::milliseconds stall) {
  auto limits = commands::cli_sessions::run_limits();
  limits.poll.quiet_ms = quiet.count();
  limits.poll.stall_ms = stall.count();
  const auto pause = std::max(std::chrono::milliseconds(1), quiet / 10);
  limits.poll.round_pause = std::min(limits.poll.round_pause, pause);
  limits.poll.session_pause = std::min(limits.poll.session_pause, pause);
  commands::cli_sessions::set_run_limits(limits);
}

std::string Application::page_policy() const {
  auto url = db::read_setting("panDrelUrl");
  if (!url || !*url) return context_.content_security_policy;
  return policy_admitting_panel(context_.content_security_policy, **url);
}

}  // namespace velkor

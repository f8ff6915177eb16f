#include "host/gtk/main_thread.h"

#include <glib.h>

namespace velkor::host::gtk {

struct MainThread::Job {
  MainThread* owner;
  std::function<void()> work;
};

int MainThread::run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  job->work();
  {
    std::lock_guard lock(job->owner->mu_);
    --job->owner->pending_;
  }
  delete job;
  return G_SOURCE_REMOVE;
}

bool MainThread::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++pending_;
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::run_job, new Job{this, std::move(job)}, nullptr);
  return true;
}

void MainThread::shut_down() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // Every queued job is an idle source of the default context, so the loop below always has
  // something to dispatch while one is left.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (pending_ == 0) return;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

bool MainThread::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace velkor::host::gtk

// A child counts as ended unexpectedly when it is still the kept one at its termination: stop()
// takes the record out before it kills, so the shell's own stops (window closed, quit, update
// restart) never start it again. Starts happen on the main thread only (see sidecar.cpp).
#include "backend_keeper.hpp"

#include "shell_log.hpp"

namespace carrel {

// With the default policy (500 ms, 60 s, 5 ends): the first end in a minute pauses 500 ms, then
// 1000, 2000 and 4000; the fifth end within the window returns nothing. The current end is pushed
// even then, so further ends in that window keep giving up until older ones age out.
std::optional<std::chrono::milliseconds> restart_pause(const RestartPolicy& policy, std::deque<Clock::time_point>& ends,
                                                       Clock::time_point now) {
  while (!ends.empty() && now - ends.front() > policy.window) ends.pop_front();
  ends.push_back(now);
  int count = static_cast<int>(ends.size());
  if (count >= policy.max_ends) return std::nullopt;
  return policy.first_pause * (1 << (count - 1));
}

void BackendKeeper::start(std::string program_dir, std::vector<EnvVar> env) {
  program_dir_ = std::move(program_dir);
  env_ = std::move(env);
  launch();
}

void BackendKeeper::launch() {
  // The termination callback holds only a weak pointer, so an end reported after the keeper is
  // destroyed does nothing.
  std::weak_ptr<BackendKeeper*> alive = alive_;
  BackendProcess process = start_backend(program_dir_, env_, [alive](GSubprocess* child, const std::string& how) {
    if (auto keeper = alive.lock()) (*keeper)->on_ended(child, how);
  });
  std::unique_lock lock(mutex_);
  // start_backend runs without the lock; if stop() ran meanwhile, the new child is not kept but
  // killed below, so no child survives a stop.
  if (!stopped_) {
    process_ = std::move(process);
    return;
  }
  lock.unlock();
  process.kill_and_reap();  // stopped from another thread while this one was starting
}

void BackendKeeper::on_ended(GSubprocess* child, const std::string& how) {
  {
    std::lock_guard lock(mutex_);
    // A child that is not the kept one was taken by stop() or replaced, so its end is expected and
    // ignored.
    if (!process_ || process_->child() != child) return;
    process_.reset();
  }
  start_again_or_give_up("Carrel backend sidecar ended unexpectedly: " + how);
}

void BackendKeeper::start_again_or_give_up(const std::string& what_happened) {
  auto pause = restart_pause(policy_, ends_, Clock::now());
  if (!pause) {
    log_line(what_happened + "; it ended " + std::to_string(policy_.max_ends) + " times within " +
             std::to_string(policy_.window.count() / 1000) + " s, so it is not started again");
    return;
  }
  std::lock_guard lock(mutex_);
  // A stop that lands between the end and here wins: no timer is scheduled, though the end is
  // still counted.
  if (stopped_) return;
  log_line(what_happened + "; starting it again in " + std::to_string(pause->count()) + " ms");
  pause_ = g_timeout_add(static_cast<guint>(pause->count()), on_pause_over, this);
}

gboolean BackendKeeper::on_pause_over(gpointer self) {
  auto* keeper = static_cast<BackendKeeper*>(self);
  {
    std::lock_guard lock(keeper->mutex_);
    keeper->pause_ = 0;
    // pause_ is cleared before anything else so a later stop() does not try to remove this source,
    // which is already being dispatched.
    if (keeper->stopped_) return G_SOURCE_REMOVE;
  }
  try {
    keeper->launch();
  } catch (const std::exception& e) {
    keeper->start_again_or_give_up(std::string("Carrel backend sidecar was not started again: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

void BackendKeeper::stop() {
  std::optional<BackendProcess> taken;
  guint pause = 0;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Child and timer are taken under the lock and killed outside it; the end that the kill
    // triggers then finds no kept child in on_ended and starts nothing.
    taken = std::exchange(process_, std::nullopt);
    pause = std::exchange(pause_, 0);
  }
  if (pause) g_source_remove(pause);
  if (taken) taken->kill_and_reap();
}

std::optional<long> BackendKeeper::pid() {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  long pid = process_->pid();
  return pid ? std::optional<long>(pid) : std::nullopt;
}

}  // namespace carrel

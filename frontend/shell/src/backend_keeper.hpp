// Keeps the backend sidecar running for the shell's whole run: starts it, starts it again on the
// same port with the same environment when it ends without being asked to (after a pause that
// doubles with each further end, giving up after too many ends in a short time), and stops it for
// good on request. Runs on the main thread; stop() may be called from anywhere, any number of
// times, and ends the child once.
#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sidecar.hpp"

namespace carrel {

using Clock = std::chrono::steady_clock;

struct RestartPolicy {
  std::chrono::milliseconds first_pause{500};  // doubled for each earlier end within `window`
  std::chrono::milliseconds window{60000};
  int max_ends = 5;  // this many ends within `window` and the backend is not started again
};

// The pause before starting the backend again after an end at `now`. `ends` holds the times of
// earlier ends: those older than the policy's window are dropped and `now` is added. Nothing when
// the ends within the window have reached the policy's limit.
std::optional<std::chrono::milliseconds> restart_pause(const RestartPolicy& policy, std::deque<Clock::time_point>& ends,
                                                       Clock::time_point now);

class BackendKeeper {
 public:
  explicit BackendKeeper(RestartPolicy policy = {}) : policy_(policy) {}
  BackendKeeper(const BackendKeeper&) = delete;
  BackendKeeper& operator=(const BackendKeeper&) = delete;
  ~BackendKeeper() { stop(); }

  // Starts `{program_dir}/carrel-backend` with `env` (see start_backend) and keeps it running.
  // Throws SidecarError when the first start fails; nothing is kept then.
  void start(std::string program_dir, std::vector<EnvVar> env);
  // stop_backend: ends the keeping (a pending start is dropped), kills the running child and waits
  // until it is reaped. Later calls, and calls when nothing runs, do nothing.
  void stop();
  // The running child's process id, or nothing when none runs.
  std::optional<long> pid();

 private:
  void launch();
  void on_ended(GSubprocess* child, const std::string& how);
  void start_again_or_give_up(const std::string& what_happened);
  static gboolean on_pause_over(gpointer self);

  RestartPolicy policy_;
  std::string program_dir_;
  std::vector<EnvVar> env_;
  std::deque<Clock::time_point> ends_;
  // Children's termination watches may outlive the keeper; they find this expired then.
  std::shared_ptr<BackendKeeper*> alive_ = std::make_shared<BackendKeeper*>(this);

  std::mutex mutex_;
  std::optional<BackendProcess> process_;
  guint pause_ = 0;  // the timeout source of a pending start
  bool stopped_ = false;
};

}  // namespace carrel

// The backend sidecar: the loopback port, the child's environment, starting `carrel-backend` from
// the program folder with its standard streams on pipes, and logging everything the child reports.
// All functions run on the main thread; BackendKeeper (backend_keeper.hpp) holds the running child.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "glib_owned.hpp"
#include "release_config.hpp"
#include "shell_env.hpp"

namespace carrel {

struct SidecarError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EnvVar {
  std::string name;
  std::string value;
};

// pick_backend_port: binds 127.0.0.1:0, reads the port the system chose, closes the socket.
// Throws std::system_error when no loopback port can be had.
std::uint16_t pick_backend_port();

// BackendBaseUrl: "http://127.0.0.1:{port}", no slash at the end.
std::string backend_base_url(std::uint16_t port);

// The variables added to the child's inherited environment, in this order: CARREL_HOST,
// CARREL_PORT, CARREL_PARENT_PID, CARREL_ALLOWED_ORIGINS (`page_origin` alone, so that no other
// local page can call the backend); CARREL_AI_MODE, CARREL_PROXY_URL, CARREL_PROXY_TOKEN from the
// shell when set there (even empty), else from the release configuration when not blank there;
// CARREL_EMBEDDING_MODEL, CARREL_RAG_MIN_SCORE, CARREL_SEARCH_MIN_SCORE, CARREL_SEARCH_TOP_K from
// the shell when set there.
std::vector<EnvVar> child_environment(std::uint16_t port, long parent_pid, const std::string& page_origin,
                                      const ReleaseConfig& release, const EnvLookup& shell_env);

// A started backend: owns one reference to the child (the pipe readers and the termination
// watch hold their own). Move-only.
class BackendProcess {
 public:
  explicit BackendProcess(GObjectPtr<GSubprocess> child) : child_(std::move(child)) {}

  GSubprocess* child() const { return child_.get(); }
  long pid() const;  // 0 once the child has been reaped
  // Kills the child (an error, such as the child having ended already, is ignored) and waits
  // until it is reaped.
  void kill_and_reap();

 private:
  GObjectPtr<GSubprocess> child_;
};

// Called on the main thread once the child has ended, with "exit code N" or "signal N".
using BackendEnded = std::function<void(GSubprocess* child, const std::string& how)>;

// start_backend: starts `{program_dir}/carrel-backend` with no arguments in the shell's working
// folder, its environment extended by `env`, stdin/stdout/stderr on pipes; the kernel kills it when
// the shell dies (PR_SET_PDEATHSIG). Every line on its stdout and stderr, every read error and its
// termination is written as "Carrel backend sidecar: {event}"; after the termination line comes
// `on_ended`, when given. Throws SidecarError when it cannot be started.
BackendProcess start_backend(const std::string& program_dir, const std::vector<EnvVar>& env,
                             BackendEnded on_ended = {});

}  // namespace carrel

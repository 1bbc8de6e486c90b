// The backend sidecar: the loopback port, the child's environment, starting `carrel-backend` from
// the program folder with its standard streams on pipes, logging everything the child reports,
// and stopping it. All functions run on the main thread; BackendSlot is safe to stop from anywhere
// and stops the child at most once.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
// CARREL_PORT, CARREL_PARENT_PID; CARREL_AI_MODE, CARREL_PROXY_URL, CARREL_PROXY_TOKEN from the
// shell when set there (even empty), else from the release configuration when not blank there;
// CARREL_EMBEDDING_MODEL, CARREL_RAG_MIN_SCORE, CARREL_SEARCH_MIN_SCORE, CARREL_SEARCH_TOP_K from
// the shell when set there.
std::vector<EnvVar> child_environment(std::uint16_t port, long parent_pid,
                                      const ReleaseConfig& release, const EnvLookup& shell_env);

// A started backend. Owns its reference to the child; the child's pipes are drained by readers
// that hold their own references.
struct BackendProcess {
  GSubprocess* child = nullptr;
};

// start_backend: starts `{program_dir}/carrel-backend` with no arguments in the shell's working
// folder, its environment extended by `env`, stdin/stdout/stderr on pipes; the kernel kills it when
// the shell dies (PR_SET_PDEATHSIG). Every line on its stdout and stderr, every read error and its
// termination is written as "Carrel backend sidecar: {event}". Throws SidecarError when it cannot
// be started.
BackendProcess start_backend(const std::string& program_dir, const std::vector<EnvVar>& env);

// The backend slot: holds the running backend until stop() kills it.
class BackendSlot {
 public:
  BackendSlot() = default;
  BackendSlot(const BackendSlot&) = delete;
  BackendSlot& operator=(const BackendSlot&) = delete;
  ~BackendSlot() { stop(); }

  void put(BackendProcess process);
  // stop_backend: takes the record out, kills the child (an error, such as the child having ended
  // already, is ignored) and waits until it is reaped. Later calls, and calls on an empty slot,
  // do nothing.
  void stop();
  // The child's process id, or nothing when the slot is empty.
  std::optional<long> pid();

 private:
  std::mutex mutex_;
  std::optional<BackendProcess> process_;
};

}  // namespace carrel

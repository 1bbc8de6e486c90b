// Program start and parent watchdog.
#include "sidecar.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "api.hpp"
#include "library_start.hpp"
#include "log.hpp"
#include "runtime.hpp"
#include "settings.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace carrel {

namespace {

// std::_Exit ends the process with status 0 at once. It runs no atexit handlers, static
// destructors or stream flushes.
[[noreturn]] void exit_now() { std::_Exit(0); }

// On Windows, this waits on a handle to the parent process. Elsewhere, kill with signal 0 only
// checks that the process exists. It is polled every two seconds, and any failure, including a
// permission error, counts as the parent being gone.
void watch_parent(long long pid) {
  name_this_thread("carrel-parent-watchdog");
#ifdef _WIN32
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!handle) {
    sidecar_log("parent process " + std::to_string(pid) + " is unavailable; sidecar exiting");
    exit_now();
  }
  DWORD result = WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  if (result != WAIT_FAILED) {
    sidecar_log("parent process " + std::to_string(pid) + " exited; sidecar exiting");
    exit_now();
  }
  // If the wait itself fails, the thread just ends and the service keeps running without a
  // watchdog.
  sidecar_log("parent watchdog wait failed for pid " + std::to_string(pid));
#else
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
      sidecar_log("parent process " + std::to_string(pid) + " is unavailable; sidecar exiting");
      exit_now();
    }
  }
#endif
}

long long own_pid() {
#ifdef _WIN32
  return static_cast<long long>(GetCurrentProcessId());
#else
  return static_cast<long long>(::getpid());
#endif
}

}  // namespace

void start_parent_watchdog() {
  auto text = settings::parent_pid_text();
  if (!text || text->empty()) return;
  auto pid = settings::parse_integer(*text);
  if (!pid) {
    sidecar_log("invalid CARREL_PARENT_PID: " + *text);
    return;
  }
  // A pid of zero or below is ignored, since kill treats those values as process groups. The
  // service's own pid is ignored because it would never disappear.
  if (*pid <= 0 || *pid == own_pid()) return;
  // Detached: the watchdog never keeps the process alive at exit.
  std::thread(watch_parent, *pid).detach();
}

int run_sidecar() {
  tune_memory_allocator();
  configure_packaged_environment();
  start_parent_watchdog();
  sidecar_log("sidecar starting");

  std::string host = settings::host();
  std::string port_text = settings::port_text();
  auto port = settings::parse_integer(port_text);
  // Port 0 passes this range check.
  if (!port || *port < 0 || *port > 65535) {
    std::cerr << "carrel-backend: invalid CARREL_PORT: " << port_text << "\n";
    return 2;
  }
  sidecar_log("binding " + host + ":" + std::to_string(*port));

  // The same import context goes to both the server and the background work started below.
  const ImportContext imports = program_import_context();
  std::unique_ptr<api::App> app;
  try {
    // If the library cannot be opened, or the App cannot be made, the process exits with 3 before
    // any background work starts.
    open_library();
    app = std::make_unique<api::App>(imports);
  } catch (const std::exception& e) {
    std::cerr << "carrel-backend: cannot prepare the data directory: " << e.what() << "\n";
    return 3;
  }
  try {
    start_background_work(imports);
    app->serve(host, static_cast<int>(*port));
  } catch (const std::exception& e) {
    std::cerr << "carrel-backend: " << e.what() << "\n";
    return 4;
  }
  // Reaching this line means serve returned, so it shares the failure status 4.
  return 4;  // serve only returns when the server could not run
}

}  // namespace carrel

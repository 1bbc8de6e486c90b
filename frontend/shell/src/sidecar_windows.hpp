// Windows side of the backend sidecar: starting the child without a console window and tying it to
// a job object that ends it when the shell's last handle to the job closes. Compiled only for
// Windows; depends on nothing but the Windows API and the standard library. Main thread only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace carrel::windows {

// Owns one kernel handle; closes it once.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset();

 private:
  HANDLE h_;
};

// A started child: its process handle and the shell's ends of its three pipes.
struct HiddenChild {
  Handle process;
  DWORD pid = 0;
  Handle stdin_write;
  Handle stdout_read;
  Handle stderr_read;
};

// Starts `program` with no arguments, the shell's environment extended by `env` (name, value in
// UTF-8), CREATE_NO_WINDOW and its standard streams on pipes. Returns the error text on failure.
std::optional<HiddenChild> start_hidden_child(const std::wstring& program,
                                              const std::vector<std::pair<std::string, std::string>>& env,
                                              std::string& error);

// Puts process `pid` into a new unnamed job whose only limit is JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
// Returns the job handle; on failure logs "Carrel backend sidecar was not assigned to a Windows
// Job Object: {error}" to standard error and returns nothing (the child keeps running).
std::optional<Handle> assign_kill_on_close_job(DWORD pid);

}  // namespace carrel::windows

#endif  // _WIN32

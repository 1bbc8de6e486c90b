/*
 * Starts the backend on Windows as a hidden process whose standard streams are pipes held by the
 * shell. It then binds the process to a job object that kills it when the job handle closes.
 * Handle owns each kernel handle, so each early return closes what was opened. start_hidden_child
 * builds the three pipes, then the environment block, then the process. assign_kill_on_close_job
 * takes the resulting pid afterwards.
 */
#ifdef _WIN32

#include "sidecar_windows.hpp"

#include <cstdio>
#include <cwchar>
#include <map>

namespace carrel::windows {
namespace {

// Measures the UTF-16 length first, then converts into a buffer of that size. An empty string
// returns early because a zero input length counts as failure.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Lets the system allocate the message, converts it to UTF-8 and strips trailing line breaks and
// spaces. The code is appended even when no message is found, giving " (os error N)".
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0) {
    int len = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  LocalFree(buffer);
  return text + " (os error " + std::to_string(code) + ")";
}

// The environment block: the shell's variables with `env` added or replaced, sorted as Windows
// expects (case-insensitive by name), each "name=value\0", ended by an extra "\0".
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& env) {
  auto less = [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; };
  // Names that differ only in case fall into one entry and the later assignment wins, so `env`
  // replaces an inherited variable whatever its case.
  std::map<std::wstring, std::wstring, decltype(less)> vars(less);
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      std::size_t eq = entry.find(L'=', 1);  // names such as "=C:" start with '='
      if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) vars[widen(name)] = widen(value);
  std::wstring out;
  // Each entry ends in its own L'\0' and the block in one more, e.g. A=1\0B=2\0\0.
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

// Both ends start inheritable, then the shell's end is made non-inheritable so the child holds
// only its own end. Otherwise the child would also hold the shell's stdin end and never see end of
// input. On failure, GetLastError still describes the cause for the caller.
bool make_pipe(Handle& parent_end, Handle& child_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return false;
  parent_end = Handle(child_reads ? write : read);
  child_end = Handle(child_reads ? read : write);
  return SetHandleInformation(parent_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

Handle& Handle::operator=(Handle&& other) noexcept {
  // Self-assignment must not close the handle it is about to keep.
  if (this != &other) {
    reset();
    h_ = std::exchange(other.h_, nullptr);
  }
  return *this;
}

void Handle::reset() {
  // operator bool treats both null and INVALID_HANDLE_VALUE as empty, so neither reaches
  // CloseHandle.
  if (*this) CloseHandle(h_);
  h_ = nullptr;
}

std::optional<HiddenChild> start_hidden_child(const std::wstring& program,
                                              const std::vector<std::pair<std::string, std::string>>& env,
                                              std::string& error) {
  HiddenChild child;
  Handle child_stdin, child_stdout, child_stderr;
  // The shell's ends go into `child`, the child's ends into locals. The locals close when this
  // function returns, after CreateProcessW has given the child its copies.
  if (!make_pipe(child.stdin_write, child_stdin, true) || !make_pipe(child.stdout_read, child_stdout, false) ||
      !make_pipe(child.stderr_read, child_stderr, false)) {
    error = error_text(GetLastError());
    return std::nullopt;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_stdin.get();
  startup.hStdOutput = child_stdout.get();
  startup.hStdError = child_stderr.get();
  // CreateProcessW may write into the command line, so it gets a mutable buffer; the quotes keep a
  // path with spaces as one argument.
  std::wstring command_line = L"\"" + program + L"\"";
  std::wstring block = environment_block(env);
  PROCESS_INFORMATION info{};
  // Inheriting handles passes the pipe ends to the child; CREATE_UNICODE_ENVIRONMENT matches the
  // UTF-16 block.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info)) {
    error = error_text(GetLastError());
    return std::nullopt;
  }
  // Only the process handle is kept; the thread handle is closed at once.
  CloseHandle(info.hThread);
  child.process = Handle(info.hProcess);
  child.pid = info.dwProcessId;
  return child;
}

std::optional<Handle> assign_kill_on_close_job(DWORD pid) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  Handle process;
  DWORD failure = 0;
  if (!job) {
    failure = GetLastError();
  } else {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    static_assert(sizeof limits == 144);
    // Closing the last handle to the job ends every process in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      failure = GetLastError();
    } else {
      // Opened with just the two rights that assigning a process to a job requires.
      process = Handle(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
      if (!process || !AssignProcessToJobObject(job.get(), process.get())) failure = GetLastError();
    }
  }
  // The process handle closes on return; the returned job handle keeps the child running, and
  // dropping it ends the child.
  if (failure == 0) return job;
  std::string line = "Carrel backend sidecar was not assigned to a Windows Job Object: " + error_text(failure) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return std::nullopt;
}

}  // namespace carrel::windows

#endif  // _WIN32

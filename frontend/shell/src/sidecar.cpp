// The child is spawned from the main thread only: PR_SET_PDEATHSIG fires when the spawning thread
// ends, so a worker thread would take the backend down with it.
#include "sidecar.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "glib_owned.hpp"
#include "shell_log.hpp"
#include "shell_text.hpp"

namespace carrel {
namespace {

constexpr const char* kLogPrefix = "Carrel backend sidecar: ";

// Closes the descriptor when the scope ends, so every throw in pick_backend_port releases the
// socket.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Runs in the forked child before exec: only async-signal-safe calls.
void die_with_parent(gpointer parent_pid) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the shell died before prctl ran, the parent-death signal would never come; the child then
  // has another parent and exits at once instead of running on its own.
  if (::getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent_pid))) _exit(1);
}

// Reads one of the child's output pipes line by line until it ends, logging each line. The reader
// travels with each pending read and ends with the last one.
struct LineReader {
  // Owns the reader over the pipe; it is freed, and the stream with it, when a read finishes
  // without handing it on.
  GObjectPtr<GDataInputStream> stream;
  const char* kind;
};

void read_next_line(std::unique_ptr<LineReader> reader);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership handed to the async read; unless it is moved on below, the reader is
  // freed when this callback returns.
  std::unique_ptr<LineReader> reader = take_back<LineReader>(data);
  GErrorPtr error;
  gsize length = 0;
  GFreePtr<> line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, out(error)));
  // A null line without an error means the pipe reached its end; with an error, the error is
  // logged. Either way reading stops.
  if (line) {
    std::string text(line.get(), length);
    // Drops a carriage return so CRLF output logs as one line; the child's bytes are made valid
    // UTF-8 before logging.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    log_line(std::string(kLogPrefix) + reader->kind + ": " + shell_text::valid_utf8(text));
    read_next_line(std::move(reader));
    return;
  }
  if (error) log_line(std::string(kLogPrefix) + "error: " + reader->kind + ": " + error->message);
}

void read_next_line(std::unique_ptr<LineReader> reader) {
  // The pointer is read before the call because arguments are evaluated in no fixed order, and
  // hand_over(std::move(reader)) could empty reader first.
  GDataInputStream* stream = reader->stream.get();
  g_data_input_stream_read_line_async(stream, G_PRIORITY_DEFAULT, nullptr, on_line, hand_over(std::move(reader)));
}

void drain(GInputStream* pipe, const char* kind) {
  // Each pipe keeps one pending read at a time, so its lines are logged in the order the child
  // wrote them.
  read_next_line(
      std::make_unique<LineReader>(LineReader{GObjectPtr<GDataInputStream>(g_data_input_stream_new(pipe)), kind}));
}

// How a reaped child ended: "exit code N" or "signal N".
std::string termination(GSubprocess* child) {
  // Meaningful only after reaping; a child that did not exit normally is reported by its
  // terminating signal.
  if (g_subprocess_get_if_exited(child)) return "exit code " + std::to_string(g_subprocess_get_exit_status(child));
  return "signal " + std::to_string(g_subprocess_get_term_sig(child));
}

// The termination watch of one child: holds its own reference to the child until the callback.
struct EndWatch {
  // The extra reference keeps the GSubprocess alive until on_terminated runs, even after
  // BackendProcess has dropped its own.
  GObjectPtr<GSubprocess> child;
  BackendEnded on_ended;
};

void on_terminated(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EndWatch> watch = take_back<EndWatch>(data);
  GSubprocess* child = watch->child.get();
  GErrorPtr error;
  // When waiting fails, only the error is logged and on_ended is not called.
  if (!g_subprocess_wait_finish(child, result, out(error))) {
    log_line(std::string(kLogPrefix) + "error: " + error->message);
    return;
  }
  std::string how = termination(child);
  log_line(std::string(kLogPrefix) + "terminated: " + how);
  if (watch->on_ended) watch->on_ended(child, how);
}

}  // namespace

std::uint16_t pick_backend_port() {
  // The socket only lets the kernel choose a free loopback port; it is closed on return, and only
  // the number is passed on.
  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) throw_errno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for any free port; getsockname then reports the chosen one in network
  // byte order, which ntohs converts.
  addr.sin_port = 0;
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw_errno("bind 127.0.0.1:0");
  if (::listen(sock.fd, 1) != 0) throw_errno("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw_errno("getsockname");
  return ntohs(addr.sin_port);
}

std::string backend_base_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::vector<EnvVar> child_environment(std::uint16_t port, long parent_pid, const std::string& page_origin,
                                      const ReleaseConfig& release, const EnvLookup& shell_env) {
  std::vector<EnvVar> env{{"CARREL_HOST", "127.0.0.1"},
                          {"CARREL_PORT", std::to_string(port)},
                          {"CARREL_PARENT_PID", std::to_string(parent_pid)},
                          {"CARREL_ALLOWED_ORIGINS", page_origin}};
  for (const char* name : {"CARREL_AI_MODE", "CARREL_PROXY_URL", "CARREL_PROXY_TOKEN"}) {
    // A value set in the shell wins, even an empty one. A release member is used only when the
    // shell lacks the variable and the member holds more than white space. For example, shell
    // CARREL_AI_MODE unset with release value "  " adds nothing.
    if (auto value = shell_env(name)) {
      env.push_back({name, *value});
    } else if (auto member = release.find(name); member != release.end() && !shell_text::is_blank(member->second)) {
      env.push_back({name, member->second});
    }
  }
  for (const char* name :
       {"CARREL_EMBEDDING_MODEL", "CARREL_RAG_MIN_SCORE", "CARREL_SEARCH_MIN_SCORE", "CARREL_SEARCH_TOP_K"}) {
    // These tuning values never come from the release configuration.
    if (auto value = shell_env(name)) env.push_back({name, *value});
  }
  return env;
}

BackendProcess start_backend(const std::string& program_dir, const std::vector<EnvVar>& env, BackendEnded on_ended) {
  std::string program = program_dir + "/carrel-backend";
  // stdout and stderr are drained below so the child never blocks on a full pipe.
  GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  for (const auto& var : env) g_subprocess_launcher_setenv(launcher.get(), var.name.c_str(), var.value.c_str(), TRUE);
  // The shell's pid is taken here, before the fork, so die_with_parent can compare it with the
  // child's parent.
  g_subprocess_launcher_set_child_setup(launcher.get(), die_with_parent, GINT_TO_POINTER(::getpid()), nullptr);
  const char* argv[] = {program.c_str(), nullptr};
  GErrorPtr error;
  GObjectPtr<GSubprocess> child(g_subprocess_launcher_spawnv(launcher.get(), argv, out(error)));
  if (!child) throw SidecarError(error->message);
  drain(g_subprocess_get_stdout_pipe(child.get()), "stdout");
  drain(g_subprocess_get_stderr_pipe(child.get()), "stderr");
  g_subprocess_wait_async(child.get(), nullptr, on_terminated,
                          hand_over(std::make_unique<EndWatch>(EndWatch{add_ref(child.get()), std::move(on_ended)})));
  return BackendProcess(std::move(child));
}

long BackendProcess::pid() const {
  // GLib drops the identifier once the child is reaped, which gives 0; before that it holds the
  // decimal process id.
  const char* id = g_subprocess_get_identifier(child_.get());
  return id ? std::stol(id) : 0;
}

void BackendProcess::kill_and_reap() {
  // Sends SIGKILL on Unix, then blocks until the child is reaped.
  g_subprocess_force_exit(child_.get());
  g_subprocess_wait(child_.get(), nullptr, nullptr);
}

}  // namespace carrel

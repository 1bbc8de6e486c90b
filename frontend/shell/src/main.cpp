// Entry of the desktop shell `carrel`: collects the PDF paths of its command line, becomes the one
// running instance (a later start hands its paths over and exits 0), starts the backend, builds
// the window, and on the way out stops the backend before the program ends or restarts itself.
#include <glib-unix.h>
#include <sodium.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>

#include "build_config.hpp"
#include "glib_owned.hpp"
#include "shell.hpp"
#include "shell_log.hpp"

namespace {

using namespace carrel;

std::optional<std::string> current_folder() {
  GFreePtr<> cwd(g_get_current_dir());  // falls back to the root when the folder is gone; check it
  if (cwd && g_file_test(cwd.get(), G_FILE_TEST_IS_DIR)) return cwd.get();
  return std::nullopt;
}

std::string own_folder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return GFreePtr<>(g_path_get_dirname(path)).get();
}

// Picks the port, publishes the base URL and starts the backend, which is then kept running on
// that port. Only a missing port is fatal.
bool set_up_backend(Shell& shell) {
  std::uint16_t port;
  try {
    port = pick_backend_port();
  } catch (const std::exception& e) {
    log_line(e.what());
    return false;
  }
  shell.base_url = backend_base_url(port);
  try {
    if (shell.program_dir.empty()) throw SidecarError("the shell's own folder is unknown");
    ReleaseConfig release = load_release_config(release_config_candidates(shell.program_dir), std::cerr);
    auto env =
        child_environment(port, static_cast<long>(::getpid()), shell_settings::page_origin(), release, process_env);
    shell.backend.start(shell.program_dir, std::move(env));
  } catch (const std::exception& e) {
    log_line(std::string("Carrel backend sidecar was not started: ") + e.what());
  }
  return true;
}

// The first start builds everything; a later start's arguments and working folder arrive here in
// the running shell (a remote command line) and become a "carrel-import-paths" event.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (shell.window) return 0;
    if (!set_up_backend(shell)) {
      shell.exit_code = 1;
      g_application_quit(G_APPLICATION(shell.app.get()));
      return 1;
    }
    create_main_window(shell);
    return 0;
  }
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  auto paths = import_paths_from_args(args, cwd ? std::optional<std::string>(cwd) : std::nullopt);
  focus_main_window(shell);
  trace_line("second start with " + std::to_string(paths.size()) + " path(s)");
  if (!paths.empty() && shell.view) emit_event(shell.view, "carrel-import-paths", paths);
  return 0;
}

gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(data));
  return G_SOURCE_CONTINUE;
}

void print_usage(const char* program) {
  std::cout << "Usage: " << program << " [FILE.pdf…]\n"
            << build_config::kDescription << ": opens the library window; PDF files named here are imported.\n"
            << "  --help     show this text\n  --version  show the version\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return print_usage(argv[0]), 0;
    if (arg == "--version") return std::cout << build_config::kProductName << " " << build_config::kVersion << "\n", 0;
  }
  if (sodium_init() < 0) {
    log_line("error while building Carrel: libsodium cannot be initialised");
    return 1;
  }

  std::optional<std::string> cwd = current_folder();
  Shell shell(import_paths_from_args(std::vector<std::string>(argv + 1, argv + argc), cwd));
  shell.program_dir = own_folder();
  shell.update_config = UpdateConfig{build_config::kUpdateEndpoint, build_config::kUpdatePublicKey,
                                     build_config::kVersion, build_config::kUpdateTarget, ""};
  shell.commands = main_window_commands(shell);

  shell.app.reset(gtk_application_new(build_config::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE));
  GApplication* app = G_APPLICATION(shell.app.get());
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &shell);
  g_signal_connect_swapped(app, "shutdown", G_CALLBACK(+[](Shell* s) { s->backend.stop(); }), &shell);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, app);

  int status = g_application_run(app, argc, argv);
  shell.backend.stop();
  if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
  shell.app.reset();  // releases the single-instance name before a restart claims it

  if (shell.restart_requested) {
    std::string program = shell.program_dir + "/carrel";
    char* restart_argv[] = {argv[0], nullptr};
    ::execv(program.c_str(), restart_argv);
    log_line("Carrel restart failed: " + std::string(g_strerror(errno)));
    return 1;
  }
  return status != 0 ? status : shell.exit_code;
}

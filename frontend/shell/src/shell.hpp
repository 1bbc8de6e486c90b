// The shell's state for its whole run: the window, the backend, the paths held for the page, the
// update in progress, and how the program ends. One instance, owned by main(); touched on the main
// thread only (PendingImportPaths and BackendKeeper carry their own locks).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "backend_keeper.hpp"
#include "bridge.hpp"
#include "glib_owned.hpp"
#include "import_paths.hpp"
#include "sidecar.hpp"
#include "updater.hpp"

namespace carrel {

struct Shell {
  explicit Shell(std::vector<std::string> initial_paths) : pending(std::move(initial_paths)) {}

  std::string program_dir;  // folder of the running executable, read once at start
  GObjectPtr<GtkApplication> app;
  GtkWindow* window = nullptr;  // the window "main"; null before it is built and after it closed
  WebKitWebView* view = nullptr;
  std::string base_url;  // BackendBaseUrl
  PendingImportPaths pending;
  BackendKeeper backend;
  CommandTable commands;

  UpdateConfig update_config;
  std::optional<UpdateOffer> offer;             // found by the last check
  std::optional<std::string> verified_package;  // downloaded and verified, not yet installed
  bool update_busy = false;

  bool restart_requested = false;
  int exit_code = 0;
};

// The commands granted to the window "main" (its access list).
CommandTable main_window_commands(Shell& shell);

// Builds the window "main" with its web view, loads the page and shows it.
void create_main_window(Shell& shell);

// Restores the window "main" when minimized and gives it the focus; nothing when there is none.
void focus_main_window(Shell& shell);

}  // namespace carrel

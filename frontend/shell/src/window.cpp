// The window "main": a GTK window holding the web view that shows the page. Navigation is confined
// to the page's own origin (see navigation.hpp for the DOI links and exports that leave it), so
// nothing dropped on the window can replace the page; the paths of
// dropped files, which WebKitGTK withholds from pages, go to the page as "carrel-import-paths"
// (a dropped folder as the PDFs under it, see import_folders.hpp).
#include "assets.hpp"
#include "build_config.hpp"
#include "glib_owned.hpp"
#include "import_folders.hpp"
#include "navigation.hpp"
#include "shell.hpp"
#include "shell_env.hpp"
#include "shell_log.hpp"
#include "shell_text.hpp"

namespace carrel {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  std::string uri = webkit_uri_request_get_uri(request);
  const Shell& shell = *static_cast<const Shell*>(user_data);
  switch (navigation_rule(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, shell_settings::page_origin(),
                          shell.base_url)) {
    case NavigationRule::load:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationRule::download:
      webkit_policy_decision_download(decision);
      return TRUE;
    case NavigationRule::open_outside:
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr)) log_line("cannot open " + uri);
      break;
    case NavigationRule::refuse:
      trace_line("refused navigation to " + uri);
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A drop: GTK asks for the data while the pointer moves and again at the drop, in either order
// relative to "drag-drop"; the paths go to the page once, when both have happened.
struct DropState {
  Shell& shell;
  GdkDragContext* dropped = nullptr;
  GdkDragContext* received = nullptr;
  std::vector<std::string> paths;

  // Dropped folders go as their PDFs, with a note of what else they held sent first.
  void send() {
    WalkedPaths walked = walk_import_paths(paths);
    if (walked.folders && shell.view)
      emit_event(shell.view, "carrel-import-skipped", {{"folders", walked.folders}, {"skipped", walked.skipped}});
    if (!walked.paths.empty() && shell.view) emit_event(shell.view, "carrel-import-paths", walked.paths);
    dropped = received = nullptr;
    paths.clear();
  }
};

void on_drag_data_received(GtkWidget*, GdkDragContext* context, int, int, GtkSelectionData* data, guint, guint,
                           gpointer user_data) {
  auto& drop = *static_cast<DropState*>(user_data);
  std::vector<std::string> paths;
  if (GStrvPtr uris{gtk_selection_data_get_uris(data)}) {
    for (gchar** uri = uris.get(); *uri; ++uri) {
      if (GFreePtr<> file{g_filename_from_uri(*uri, nullptr, nullptr)})
        paths.push_back(shell_text::valid_utf8(file.get()));
    }
  }
  if (paths.empty()) return;
  drop.received = context;
  drop.paths = std::move(paths);
  if (drop.dropped == context) drop.send();
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, int, int, guint, gpointer user_data) {
  auto& drop = *static_cast<DropState*>(user_data);
  if (drop.received == context)
    drop.send();
  else
    drop.dropped = context;
  return FALSE;  // the web view goes on to give the page its drop event
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  trace_line("page loaded " + std::string(webkit_web_view_get_uri(view)));
  std::string probe = shell_settings::probe_script();
  if (!probe.empty()) run_probe(view, probe);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
  static_cast<Shell*>(user_data)->backend.stop();
  return FALSE;  // the close goes ahead; with the only window gone the program exits
}

void on_destroy(GtkWidget*, gpointer user_data) {
  auto& shell = *static_cast<Shell*>(user_data);
  shell.window = nullptr;
  shell.view = nullptr;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  trace_line("window shown");
  return FALSE;
}

}  // namespace

void create_main_window(Shell& shell) {
  GtkWidget* window = gtk_application_window_new(shell.app.get());
  gtk_window_set_title(GTK_WINDOW(window), build_config::kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), build_config::kWindowWidth, build_config::kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = build_config::kWindowMinWidth;
  hints.min_height = build_config::kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon_name(GTK_WINDOW(window), build_config::kIdentifier);

  WebKitWebContext* context = webkit_web_context_get_default();
  static bool scheme_registered = false;
  if (!scheme_registered) {
    register_page_scheme(context);
    scheme_registered = true;
  }
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  install_bridge(view, {shell_settings::page_origin()}, &shell.commands);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  auto drop = std::make_unique<DropState>(DropState{shell, nullptr, nullptr, {}});
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), drop.get());
  connect_owning(view, "drag-drop", G_CALLBACK(on_drag_drop), std::move(drop));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  shell.window = GTK_WINDOW(window);
  shell.view = view;
  webkit_web_view_load_uri(view, shell_settings::development_run() ? kDevelopmentPage : kPageIndex);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

void focus_main_window(Shell& shell) {
  if (!shell.window) return;
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
}

}  // namespace carrel

// The commands of the window "main". Each one answers on the main thread; the update commands run
// their network and file work on a thread of their own and answer when it is done.
#include <glib/gstdio.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "build_config.hpp"
#include "glib_owned.hpp"
#include "library_files.hpp"
#include "shell.hpp"
#include "shell_log.hpp"

namespace carrel {
namespace {

using nlohmann::json;
using Reply = std::shared_ptr<CommandReply>;

// Runs `fn` on the main thread, from any thread.
void on_main(std::function<void()> fn) {
  using Task = std::function<void()>;
  // The function moves to the heap and is handed to GLib with a destroy notify, so it is freed
  // after running or when the source is dropped. Called on the thread that owns the default
  // context, it may run before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      hand_over(std::make_unique<Task>(std::move(fn))), destroy_handed_over<Task>);
}

void emit_to_page(Shell& shell, const std::string& event, const json& payload) {
  // Events are dropped while there is no view.
  if (shell.view) emit_event(shell.view, event, payload);
}

GtkWindow& main_window(Shell& shell) {
  // The exception rejects the command through dispatch_command's catch.
  if (!shell.window) throw std::runtime_error("the window \"main\" is not available");
  return *shell.window;
}

json offer_json(const UpdateOffer& offer) {
  return {{"version", offer.version},
          {"current_version", offer.current_version},
          {"notes", offer.notes},
          {"date", offer.date ? json(*offer.date) : json(nullptr)}};
}

std::string update_package_path() {
  // The package sits in the user's cache folder, created with owner-only permissions when missing;
  // every download reuses the same file name.
  std::string folder = std::string(g_get_user_cache_dir()) + "/carrel";
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder + "/carrel-update.tar.gz";
}

enum class UpdateStep { download, install, download_and_install };

// One update step off the main thread; the reply and the shell's update state change on the main
// thread when it ends. Only one step runs at a time.
void run_update_step(Shell& shell, UpdateStep step, Reply reply) {
  // The checks throw before update_busy is set, so a refused step leaves the update state as it
  // was and is rejected by dispatch_command.
  if (shell.update_busy) throw std::runtime_error("an update is already under way");
  // download_and_install sets both flags; install alone uses the package an earlier download left
  // in verified_package.
  bool downloads = step != UpdateStep::install;
  bool installs = step != UpdateStep::download;
  if (downloads && !shell.offer) throw std::runtime_error("no update was found by the last check");
  if (!downloads && !shell.verified_package) throw std::runtime_error("no downloaded update to install");
  shell.update_busy = true;

  // The thread gets copies of everything it needs except the Shell, which it reaches only through
  // a pointer used inside on_main callbacks on the main thread.
  UpdateConfig config = shell.update_config;
  std::optional<UpdateOffer> offer = shell.offer;
  std::string package = downloads ? update_package_path() : *shell.verified_package;
  std::string program_dir = shell.program_dir;
  Shell* target = &shell;
  std::thread([=, reply = std::move(reply)]() mutable {
    // These callbacks fire on the worker thread, and each one forwards its page event through
    // on_main.
    DownloadProgress progress{
        [target](std::optional<std::uint64_t> length) {
          on_main([target, length] {
            emit_to_page(*target, "carrel-update-progress",
                         {{"event", "Started"}, {"content_length", length ? json(*length) : json(nullptr)}});
          });
        },
        [target](std::uint64_t chunk) {
          on_main([target, chunk] {
            emit_to_page(*target, "carrel-update-progress", {{"event", "Progress"}, {"chunk_length", chunk}});
          });
        },
        [target] { on_main([target] {
                     emit_to_page(*target, "carrel-update-progress", {{"event", "Finished"}});
                   }); }};
    std::string failure;
    try {
      if (downloads) download_update(config, *offer, package, progress);
      if (installs) {
        install_update(package, program_dir);
        // An installed package is deleted; after a download alone it is kept and recorded as
        // verified_package for a later install.
        g_unlink(package.c_str());
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    on_main([target, failure, package, installs, reply = std::move(reply)] {
      // Cleared on the main thread whatever the outcome, so another step can start after a
      // failure.
      target->update_busy = false;
      if (!failure.empty()) {
        log_line("Carrel update failed: " + failure);
        reply->reject(failure);
        return;
      }
      // After "updater.download" this holds the cache path; after any step that installs it is
      // cleared, so a second install needs a new download.
      target->verified_package = installs ? std::nullopt : std::optional<std::string>(package);
      reply->resolve(nullptr);
    });
  }).detach();
}

// Runs the network check on a thread of its own; the offer it returns is stored on the main thread
// for the download steps to read.
void check_for_update_async(Shell& shell, Reply reply) {
  UpdateConfig config = shell.update_config;
  Shell* target = &shell;
  std::thread([config, target, reply = std::move(reply)]() mutable {
    std::optional<UpdateOffer> offer;
    std::string failure;
    try {
      offer = check_for_update(config);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    on_main([target, offer, failure, reply = std::move(reply)] {
      // On failure the previous offer is kept; a successful check that finds nothing clears it.
      if (!failure.empty()) return reply->reject(failure);
      target->offer = offer;
      reply->resolve(offer ? offer_json(*offer) : json(nullptr));
    });
  }).detach();
}

void quit(Shell& shell) {
  // Does nothing once there is no application.
  if (shell.app) g_application_quit(G_APPLICATION(shell.app.get()));
}

std::string required_text(const json& args, const char* name) {
  auto it = args.find(name);
  // A missing or non-string argument throws, which dispatch_command turns into a rejection.
  if (it == args.end() || !it->is_string()) throw std::runtime_error(std::string("missing argument: ") + name);
  return *it;
}

// The stored PDF named by the "path" argument, when it lies in the library's raw folder.
std::string library_pdf(const json& args) {
  // path_inside decides whether the argument lies in the raw folder; the result must also be a
  // regular file, so folders and missing paths are refused.
  std::string raw = backend_data_dir(process_env) + "/raw";
  std::optional<std::string> pdf = path_inside(required_text(args, "path"), raw);
  if (!pdf || !g_file_test(pdf->c_str(), G_FILE_TEST_IS_REGULAR)) throw std::runtime_error("not a file of the library");
  return *pdf;
}

// Opens the library file of the arguments, or its folder, with the desktop's default handler.
void open_library_file(const json& args, Reply reply, bool folder) {
  std::string pdf;
  try {
    pdf = library_pdf(args);
    // For show_folder the PDF's parent folder is opened instead of the file.
    open_with_default_handler(folder ? std::filesystem::path(pdf).parent_path().string() : pdf);
  } catch (const std::exception& e) {
    return reply->reject(e.what());
  }
  reply->resolve(nullptr);
}

}  // namespace

CommandTable main_window_commands(Shell& shell) {
  // Handlers capture the shell by pointer, so the shell must outlive the table. answer fixes a
  // value when the table is built, while window_fact reads the main window at each call and
  // rejects when there is none.
  Shell* s = &shell;
  auto answer = [](json value) { return [value](const json&, Reply r) { r->resolve(value); }; };
  auto window_fact = [s](std::function<json(GtkWindow&)> read) {
    return [s, read](const json&, Reply r) { r->resolve(read(main_window(*s))); };
  };
  auto size_of = [](int width, int height) { return json{{"width", width}, {"height", height}}; };
  return CommandTable{
      {"backend_base_url", [s](const json&, Reply r) { r->resolve(s->base_url); }},
      {"take_pending_import_paths", [s](const json&, Reply r) { r->resolve(s->pending.take()); }},
      {"library.open_pdf", [](const json& a, Reply r) { open_library_file(a, std::move(r), false); }},
      {"library.show_folder", [](const json& a, Reply r) { open_library_file(a, std::move(r), true); }},

      {"event.listen",
       [](const json& a, Reply r) {
         trace_line("page listens to " + required_text(a, "event"));
         r->resolve(nullptr);
       }},
      {"event.unlisten",
       [](const json& a, Reply r) {
         trace_line("page stops listening to " + required_text(a, "event"));
         r->resolve(nullptr);
       }},
      {"event.emit",
       [s](const json& a, Reply r) {
         emit_to_page(*s, required_text(a, "event"), a.value("payload", json(nullptr)));
         r->resolve(nullptr);
       }},
      {"event.emit_to",
       [s](const json& a, Reply r) {
         // Only this window's label delivers; any other target is answered with success and
         // nothing is sent.
         if (required_text(a, "target") == build_config::kWindowLabel)
           emit_to_page(*s, required_text(a, "event"), a.value("payload", json(nullptr)));
         r->resolve(nullptr);
       }},

      {"updater.check", [s](const json&, Reply r) { check_for_update_async(*s, std::move(r)); }},
      {"updater.download", [s](const json&, Reply r) { run_update_step(*s, UpdateStep::download, std::move(r)); }},
      {"updater.install", [s](const json&, Reply r) { run_update_step(*s, UpdateStep::install, std::move(r)); }},
      {"updater.download_and_install",
       [s](const json&, Reply r) { run_update_step(*s, UpdateStep::download_and_install, std::move(r)); }},

      {"process.restart",
       [s](const json&, Reply r) {
         // The flag is set before quitting so the code after the main loop can see it, and the
         // reply goes out before the quit is requested.
         s->restart_requested = true;
         r->resolve(nullptr);
         quit(*s);
       }},
      {"process.exit",
       [s](const json& a, Reply r) {
         auto code = a.find("code");
         // A missing or non-integer code exits with 0.
         s->exit_code = code != a.end() && code->is_number_integer() ? code->get<int>() : 0;
         r->resolve(nullptr);
         quit(*s);
       }},

      {"app.name", answer(build_config::kProductName)},
      {"app.version", answer(build_config::kVersion)},
      {"app.identifier", answer(build_config::kIdentifier)},
      {"app.webview_version",
       answer(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
              std::to_string(webkit_get_micro_version()))},

      {"window.title",
       window_fact([](GtkWindow& w) { return json(gtk_window_get_title(&w) ? gtk_window_get_title(&w) : ""); })},
      {"window.inner_size", window_fact([size_of](GtkWindow& w) {
         int width = 0, height = 0;
         gtk_window_get_size(&w, &width, &height);
         return size_of(width, height);
       })},
      {"window.outer_size", window_fact([size_of](GtkWindow& w) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(&w));
         GdkRectangle frame{};
         // Before the window is realized there is no GdkWindow, and the zeroed frame reports 0 by
         // 0.
         if (gdk) gdk_window_get_frame_extents(gdk, &frame);
         return size_of(frame.width, frame.height);
       })},
      {"window.scale_factor",
       window_fact([](GtkWindow& w) { return json(gtk_widget_get_scale_factor(GTK_WIDGET(&w))); })},
      {"window.is_maximized", window_fact([](GtkWindow& w) { return json(bool(gtk_window_is_maximized(&w))); })},
      {"window.is_minimized", window_fact([](GtkWindow& w) {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(&w));
         // Minimized means the iconified state bit; a window that is not realized reports false.
         return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
       })},
      {"window.is_focused", window_fact([](GtkWindow& w) { return json(bool(gtk_window_is_active(&w))); })},
      {"window.is_visible",
       window_fact([](GtkWindow& w) { return json(bool(gtk_widget_is_visible(GTK_WIDGET(&w)))); })},
      {"window.toggle_maximize", window_fact([](GtkWindow& w) {
         // Flips on the current state and answers null, as the page needs no value back.
         if (gtk_window_is_maximized(&w))
           gtk_window_unmaximize(&w);
         else
           gtk_window_maximize(&w);
         return json(nullptr);
       })},
  };
}

}  // namespace carrel

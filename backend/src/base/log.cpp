// The sidecar log: one appended line per message.
#include "log.hpp"

#include <cstdio>
#include <filesystem>

#include "runtime.hpp"
#include "settings.hpp"

namespace carrel {
namespace fs = std::filesystem;

void sidecar_log(const std::string& message) {
  try {
    auto configured = settings::sidecar_log_path();
    fs::path path = configured ? fs::path(*configured) : user_data_root() / "logs" / "sidecar.log";
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // One append of the whole line, so lines from several threads never interleave.
    std::string line = utc_timestamp() + " " + message + "\n";
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
    // The log must never fail its caller.
  }
}

}  // namespace carrel

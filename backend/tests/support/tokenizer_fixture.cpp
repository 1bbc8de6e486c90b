// Runs the tokenizer fixture script with Debian's Python.
#include "tokenizer_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

namespace carrel::testing {

void make_tokenizer_fixture(const std::string& kind, const std::filesystem::path& out_dir) {
  // Both paths are single-quoted for the shell, while `kind` is passed as it stands.
  const std::string command = std::string("/usr/bin/python3 '") + CARREL_SOURCE_DIR +
                              "/backend/tools/make_tokenizer_fixture.py' --kind " + kind + " --out '" +
                              out_dir.string() + "'";
  // std::system returns non-zero when the shell or the script fails, and the message carries the
  // command.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("tokenizer fixture script failed: " + command);
}

}  // namespace carrel::testing

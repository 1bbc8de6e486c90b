// Tokenizer loading; the two tokenizer kinds are being filled in.
#include "tokenizer.hpp"

#include <stdexcept>

namespace carrel {

std::unique_ptr<Tokenizer> load_tokenizer(TokenizerKind, const std::filesystem::path& model_dir) {
  throw std::runtime_error("tokenizer not available yet: " + (model_dir / "tokenizer.json").string());
}

}  // namespace carrel

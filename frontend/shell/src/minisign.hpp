// minisign signatures, verified with libsodium: the public-key file, the signature file (legacy
// "Ed" over the file itself, or pre-hashed "ED" over its BLAKE2b-512), and the check of a file
// against both. Pure apart from reading the file; thread-safe once sodium_init() has run.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace carrel::minisign {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature ‖ trusted comment
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits, most significant first.
std::string key_id_text(const KeyId& id);

// Parses a public-key file ("untrusted comment: …" then the key line), or the key line alone.
PublicKey parse_public_key(const std::string& text);
// Parses a signature file: comment, signature line, "trusted comment: …", global signature.
Signature parse_signature(const std::string& text);

// Checks `file_path` against the signature: the key id first, then the signature, then the
// trusted comment. Throws Error with a message that says which check failed.
void verify_file(const PublicKey& key, const Signature& signature, const std::string& file_path);

}  // namespace carrel::minisign

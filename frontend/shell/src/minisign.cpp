/*
 * Parses minisign public-key and signature texts into fixed-size fields, then verifies a
 * memory-mapped file against them with libsodium's Ed25519. Callers parse both texts first and
 * pass the results to verify_file, which checks the key id, then the file signature, and last the
 * global signature over the trusted comment.
 */
#include "minisign.hpp"

#include <glib.h>
#include <sodium.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "glib_owned.hpp"

namespace carrel::minisign {
namespace {

// Drops one trailing '\r' per line so CRLF files parse like LF files; a final newline adds no
// empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Decoded Base64 is never longer than its text, so a buffer of the text's size suffices; spaces
// and tabs are skipped, and the buffer shrinks to the decoded length.
std::vector<std::uint8_t> decode_base64(const std::string& text, const char* what) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw Error(std::string("invalid ") + what + ": not Base64");
  out.resize(length);
  return out;
}

using MappedFile = Owned<GMappedFile, g_mapped_file_unref>;

const std::uint8_t* contents(const MappedFile& file) {
  return reinterpret_cast<const std::uint8_t*>(g_mapped_file_get_contents(file.get()));
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Bytes come out last first, two uppercase hex digits each: an id whose last byte is 0x0F starts
  // with "0F".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  return out;
}

PublicKey parse_public_key(const std::string& text) {
  auto lines = lines_of(text);
  std::string key_line;
  for (const auto& line : lines)
    if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) {
      key_line = line;
      break;
    }
  auto bytes = decode_base64(key_line, "public key");
  // 42 bytes: two algorithm bytes "Ed", an 8-byte key id at offset 2, and the 32-byte key at
  // offset 10.
  if (bytes.size() != 42 || bytes[0] != 'E' || bytes[1] != 'd')
    throw Error("invalid public key: not a minisign Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.key.data(), bytes.data() + 10, 32);
  return key;
}

Signature parse_signature(const std::string& text) {
  auto lines = lines_of(text);
  // The four lines come in a fixed order: untrusted comment, signature, trusted comment, global
  // signature.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0)
    throw Error("invalid signature: not a minisign signature file");
  auto bytes = decode_base64(lines[1], "signature");
  // 74 bytes: two algorithm bytes, an 8-byte key id, and a 64-byte signature. "Ed" signs the file
  // itself; "ED" signs its hash.
  if (bytes.size() != 74 || bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    throw Error("invalid signature: unknown signature algorithm");
  const std::string prefix = "trusted comment: ";
  if (lines[2].rfind(prefix, 0) != 0) throw Error("invalid signature: the trusted comment is missing");
  auto global = decode_base64(lines[3], "signature");
  if (global.size() != 64) throw Error("invalid signature: the global signature is malformed");
  Signature sig;
  sig.prehashed = bytes[1] == 'D';
  std::memcpy(sig.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(sig.signature.data(), bytes.data() + 10, 64);
  sig.trusted_comment = lines[2].substr(prefix.size());
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

void verify_file(const PublicKey& key, const Signature& sig, const std::string& file_path) {
  if (sig.key_id != key.key_id)
    throw Error("the update was signed with key " + key_id_text(sig.key_id) + ", not with the configured key " +
                key_id_text(key.key_id));
  GErrorPtr error;
  // Mapped read-only; `error` is filled once this statement ends.
  MappedFile file(g_mapped_file_new(file_path.c_str(), FALSE, out(error)));
  if (!file) throw Error(std::string("cannot read the downloaded update: ") + error->message);
  std::size_t size = g_mapped_file_get_length(file.get());
  int verdict;
  if (sig.prehashed) {
    // An unkeyed crypto_generichash digest of crypto_generichash_BYTES_MAX bytes is what a
    // prehashed signature covers.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), contents(file), size, nullptr, 0);
    verdict = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(sig.signature.data(), contents(file), size, key.key.data());
  }
  if (verdict != 0) throw Error("the update's signature does not match the downloaded file");
  // The global signature covers the file signature followed by the trusted comment text, which
  // ties the comment to this signature.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    throw Error("the update signature's trusted comment is not authentic");
}

}  // namespace carrel::minisign

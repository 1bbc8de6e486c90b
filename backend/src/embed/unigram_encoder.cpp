// The XLM-R SentencePiece Unigram encoder, built from a hub tokenizer.json.
//
// tokenizer.json holds the pieces with their scores in final id order, the SentencePiece
// normalisation table ("precompiled charsmap"), a rule that folds runs of spaces, and the
// Metaspace rule (spaces become "▁", and a "▁" is put in front). The segmentation itself is done
// by the SentencePiece library on two models written here in its wire format:
//  - a normalising model: the charsmap and no real vocabulary, so that encoding returns the
//    normalised text itself;
//  - the piece model: every piece with its score and the library's identity normalisation, so
//    that its ids are the final ids.
// Between the two, the space folding and Metaspace rules are applied as the hub's tokenizers do
// (this keeps their treatment of leading and trailing white space, which differs from the
// library's own). Both processors are only read after loading, which the library allows from
// several threads.
#include <sentencepiece_processor.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "tokenizer_parts.hpp"

namespace carrel::tokenization {
namespace {

using nlohmann::json;

constexpr std::string_view kMetaspace = "\xE2\x96\x81";  // U+2581 "▁"

// Piece types of the SentencePiece model format.
enum class PieceType { kNormal = 1, kUnknown = 2, kControl = 3 };

struct Piece {
  std::string text;
  float score = 0;
  PieceType type = PieceType::kNormal;
};

struct NormalizerSettings {
  std::string name;
  std::string charsmap;
  bool add_dummy_prefix = false;
  bool remove_extra_whitespaces = false;
  bool escape_whitespaces = false;
};

// Writes the protobuf wire format of the library's ModelProto: pieces = 1 {piece = 1, score = 2,
// type = 3}, normalizer_spec = 3 {name = 1, precompiled_charsmap = 2, add_dummy_prefix = 3,
// remove_extra_whitespaces = 4, escape_whitespaces = 5}. The trainer settings are left at its defaults
// (a Unigram model).
class ProtoWriter {
 public:
  void varint_field(int field, uint64_t value) {
    key(field, 0);
    varint(value);
  }
  void bytes_field(int field, std::string_view bytes) {
    key(field, 2);
    varint(bytes.size());
    out_.append(bytes);
  }
  void float_field(int field, float value) {
    key(field, 5);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  const std::string& bytes() const { return out_; }

 private:
  void key(int field, int wire_type) { varint(static_cast<uint64_t>(field) << 3 | wire_type); }
  void varint(uint64_t value) {
    do {
      char byte = static_cast<char>(value & 0x7F);
      value >>= 7;
      out_ += static_cast<char>(byte | (value ? 0x80 : 0));
    } while (value);
  }
  std::string out_;
};

std::string model_proto(const std::vector<Piece>& pieces, const NormalizerSettings& normalizer_settings) {
  ProtoWriter model;
  for (const Piece& p : pieces) {
    ProtoWriter piece;
    piece.bytes_field(1, p.text);
    piece.float_field(2, p.score);
    piece.varint_field(3, static_cast<uint64_t>(p.type));
    model.bytes_field(1, piece.bytes());
  }
  ProtoWriter normalizer;
  normalizer.bytes_field(1, normalizer_settings.name);
  if (!normalizer_settings.charsmap.empty()) normalizer.bytes_field(2, normalizer_settings.charsmap);
  normalizer.varint_field(3, normalizer_settings.add_dummy_prefix);
  normalizer.varint_field(4, normalizer_settings.remove_extra_whitespaces);
  normalizer.varint_field(5, normalizer_settings.escape_whitespaces);
  model.bytes_field(3, normalizer.bytes());
  return model.bytes();
}

std::string base64_decode(std::string_view encoded) {
  std::array<int, 256> value;
  value.fill(-1);
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : encoded) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    int v = value[static_cast<unsigned char>(c)];
    if (v < 0) throw std::invalid_argument("invalid base64 character");
    buffer = buffer << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

enum class Prepend { kAlways, kFirst, kNever };

// What tokenizer.json says, checked against what this encoder can reproduce.
struct UnigramDefinition {
  std::vector<Piece> pieces;
  std::string charsmap;
  bool fold_spaces = false;
  Prepend prepend = Prepend::kAlways;
};

void read_normalizer(const json& normalizer, UnigramDefinition& def) {
  if (normalizer.is_null()) return;
  const std::string type = normalizer.at("type").get<std::string>();
  if (type == "Sequence") {
    for (const json& step : normalizer.at("normalizers")) read_normalizer(step, def);
  } else if (type == "Precompiled") {
    const json& charsmap = normalizer.at("precompiled_charsmap");
    def.charsmap = charsmap.is_null() ? std::string() : base64_decode(charsmap.get<std::string>());
  } else if (type == "Replace" && normalizer.at("pattern").value("Regex", "") == " {2,}" &&
             normalizer.at("content") == " ") {
    def.fold_spaces = true;
  } else {
    throw std::runtime_error("unsupported normalizer " + normalizer.dump());
  }
}

void read_pre_tokenizer(const json& pre, UnigramDefinition& def) {
  const std::string type = pre.at("type").get<std::string>();
  if (type == "Sequence" && pre.at("pretokenizers").size() == 1)
    return read_pre_tokenizer(pre["pretokenizers"][0], def);
  if (type != "Metaspace" || pre.value("replacement", std::string(kMetaspace)) != kMetaspace)
    throw std::runtime_error("unsupported pre-tokenizer " + pre.dump());
  if (pre.contains("prepend_scheme")) {
    const std::string scheme = pre["prepend_scheme"].get<std::string>();
    def.prepend = scheme == "first" ? Prepend::kFirst : scheme == "never" ? Prepend::kNever : Prepend::kAlways;
  } else {
    def.prepend = pre.value("add_prefix_space", true) ? Prepend::kAlways : Prepend::kNever;
  }
}

UnigramDefinition read_definition(const json& tokenizer) {
  UnigramDefinition def;
  const json& model = tokenizer.at("model");
  if (model.at("type") != "Unigram") throw std::runtime_error("model type is not Unigram");
  if (model.value("byte_fallback", false)) throw std::runtime_error("byte fallback is not supported");
  const json& vocab = model.at("vocab");
  const int64_t unk_id = model.at("unk_id").get<int64_t>();
  if (unk_id < 0 || unk_id >= static_cast<int64_t>(vocab.size()))
    throw std::runtime_error("unk_id outside the vocabulary");
  def.pieces.reserve(vocab.size());
  for (const json& entry : vocab) def.pieces.push_back({entry.at(0).get<std::string>(), entry.at(1).get<float>()});
  // Special tokens never come out of the segmentation; they are matched before it.
  if (tokenizer.contains("added_tokens") && tokenizer["added_tokens"].is_array())
    for (const json& t : tokenizer["added_tokens"]) {
      int64_t id = t.at("id").get<int64_t>();
      if (t.value("special", false) && id >= 0 && id < static_cast<int64_t>(def.pieces.size()))
        def.pieces[id].type = PieceType::kControl;
    }
  def.pieces[unk_id].type = PieceType::kUnknown;
  read_normalizer(tokenizer.contains("normalizer") ? tokenizer["normalizer"] : json(), def);
  read_pre_tokenizer(tokenizer.at("pre_tokenizer"), def);
  return def;
}

void load_processor(sentencepiece::SentencePieceProcessor& processor, const std::string& proto) {
  auto status = processor.LoadFromSerializedProto(proto);
  if (!status.ok()) throw std::runtime_error("SentencePiece rejects the model: " + status.ToString());
}

class UnigramEncoder final : public TextEncoder {
 public:
  explicit UnigramEncoder(UnigramDefinition def) : fold_spaces_(def.fold_spaces), prepend_(def.prepend) {
    const NormalizerSettings charsmap_only{"charsmap", def.charsmap, false, false, false};
    load_processor(normalizer_,
                   model_proto({{"<unk>", 0, PieceType::kUnknown}, {std::string(kMetaspace), 0}}, charsmap_only));
    load_processor(pieces_, model_proto(def.pieces, {"identity", "", false, false, false}));
  }

  void encode(std::string_view text, bool at_start, std::vector<int64_t>& out) const override {
    std::string spaced = normalize(text);
    if (spaced.empty()) return;
    std::string metaspaced;
    metaspaced.reserve(spaced.size() + 8);
    bool prepend = prepend_ == Prepend::kAlways || (prepend_ == Prepend::kFirst && at_start);
    if (prepend && spaced.front() != ' ' && !spaced.starts_with(kMetaspace)) metaspaced += kMetaspace;
    for (char c : spaced) {
      if (c == ' ')
        metaspaced += kMetaspace;
      else
        metaspaced += c;
    }

    std::vector<int> ids;
    auto status = pieces_.Encode(metaspaced, &ids);
    if (!status.ok()) throw std::runtime_error("SentencePiece encoding failed: " + status.ToString());
    out.insert(out.end(), ids.begin(), ids.end());
  }

  std::optional<int64_t> token_id(const std::string& token) const override {
    int id = pieces_.PieceToId(token);
    if (pieces_.IdToPiece(id) != token) return std::nullopt;
    return id;
  }

 private:
  // The charsmap normalisation, then runs of spaces folded to one.
  std::string normalize(std::string_view text) const {
    std::vector<std::string> parts;
    auto status = normalizer_.Encode(text, &parts);
    if (!status.ok()) throw std::runtime_error("SentencePiece normalisation failed: " + status.ToString());
    std::string normalized;
    normalized.reserve(text.size());
    for (const std::string& part : parts)
      for (char c : part)
        if (!(fold_spaces_ && c == ' ' && !normalized.empty() && normalized.back() == ' ')) normalized += c;
    return normalized;
  }

  sentencepiece::SentencePieceProcessor normalizer_;
  sentencepiece::SentencePieceProcessor pieces_;
  bool fold_spaces_;
  Prepend prepend_;
};

}  // namespace

std::unique_ptr<TextEncoder> make_unigram_encoder(const TokenizerFiles& files) {
  try {
    return std::make_unique<UnigramEncoder>(read_definition(files.tokenizer));
  } catch (const std::exception& e) {
    throw std::runtime_error("tokenizer file is not a usable Unigram tokenizer: " + files.tokenizer_path.string() +
                             ": " + e.what());
  }
}

}  // namespace carrel::tokenization

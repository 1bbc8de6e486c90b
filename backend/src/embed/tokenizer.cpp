// Tokenizer loading and the parts every kind shares: reading the model folder's files, cutting
// the input at special tokens, truncation and the special ids around the content.
#include "tokenizer.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "text.hpp"
#include "tokenizer_parts.hpp"

namespace carrel {
namespace tokenization {
namespace {

using nlohmann::json;

// Parses one JSON file; a missing optional file gives an empty object.
json read_json_file(const std::filesystem::path& path, bool required) {
  // The file is opened in binary mode so the parser gets its bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // An optional file is accepted only when it does not exist; one that exists but cannot be
    // opened still throws.
    if (!required && !std::filesystem::exists(path)) return json::object();
    throw std::runtime_error("tokenizer file is missing or unreadable: " + path.string());
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  // Exceptions are off here, so a syntax error gives a discarded value. That value gets the same
  // "damaged" message as valid JSON whose top level is not an object, such as an array.
  json value = json::parse(buffer.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object())
    throw std::runtime_error("tokenizer file is damaged: " + path.string() + " (not a JSON object)");
  return value;
}

// A token named in the config files: either a plain string or an object with "content".
std::optional<std::string> token_name(const json& holder, const char* key) {
  // Returns nullopt both when the key is absent and when its value has another shape, such as
  // null. The pad lookup then falls through to its next source.
  auto it = holder.find(key);
  if (it == holder.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->contains("content") && (*it)["content"].is_string())
    return (*it)["content"].get<std::string>();
  return std::nullopt;
}

// Special tokens matched in the raw text: the added tokens that are not normalised first.
std::vector<SpecialToken> read_special_tokens(const json& tokenizer) {
  std::vector<SpecialToken> tokens;
  // When added_tokens is absent or null, the result is empty and the splitter matches nothing.
  if (!tokenizer.contains("added_tokens") || tokenizer["added_tokens"].is_null()) return tokens;
  for (const json& t : tokenizer.at("added_tokens")) {
    // Tokens flagged "normalized" are skipped. A token without the flag counts as not normalised
    // and is matched in the raw text.
    if (t.value("normalized", false)) continue;
    tokens.push_back({t.at("content").get<std::string>(), t.at("id").get<int64_t>(), t.value("lstrip", false),
                      t.value("rstrip", false)});
  }
  return tokens;
}

// The ids written before (prefix) and after (suffix) the encoded content.
struct Frame {
  std::vector<int64_t> prefix, suffix;
};

// The special ids around the content, from a TemplateProcessing, RobertaProcessing or
// BertProcessing post-processor (possibly inside a Sequence). Nullopt when there is none.
std::optional<Frame> read_frame(const json& processor) {
  if (!processor.is_object()) return std::nullopt;
  // A missing "type" makes at() throw a json exception, which read_tokenizer_json reports as
  // damage naming the file.
  const std::string type = processor.at("type").get<std::string>();
  if (type == "Sequence") {
    // The first inner processor that yields a frame wins, and later ones are not read.
    for (const json& inner : processor.at("processors"))
      if (auto frame = read_frame(inner)) return frame;
    return std::nullopt;
  }
  if (type == "RobertaProcessing" || type == "BertProcessing")
    return Frame{{processor.at("cls").at(1).get<int64_t>()}, {processor.at("sep").at(1).get<int64_t>()}};
  if (type != "TemplateProcessing") return std::nullopt;
  Frame frame;
  bool after_sequence = false;
  // Special tokens before the Sequence item go to the prefix, and those after it go to the suffix.
  // For example, "[CLS] $A [SEP]" puts [CLS]'s ids in front and [SEP]'s ids behind.
  for (const json& item : processor.at("single")) {
    if (item.contains("Sequence")) {
      after_sequence = true;
      continue;
    }
    const std::string name = item.at("SpecialToken").at("id").get<std::string>();
    auto& target = after_sequence ? frame.suffix : frame.prefix;
    // One template token may carry several ids, and all of them are appended in order.
    for (const json& id : processor.at("special_tokens").at(name).at("ids")) target.push_back(id.get<int64_t>());
  }
  return frame;
}

}  // namespace

// Only tokenizer.json is required; the other two files become empty objects when absent.
TokenizerFiles read_tokenizer_files(const std::filesystem::path& model_dir) {
  TokenizerFiles files;
  files.tokenizer_path = model_dir / "tokenizer.json";
  files.tokenizer = read_json_file(files.tokenizer_path, true);
  files.tokenizer_config = read_json_file(model_dir / "tokenizer_config.json", false);
  files.special_tokens_map = read_json_file(model_dir / "special_tokens_map.json", false);
  return files;
}

SpecialTokenSplitter::SpecialTokenSplitter(std::vector<SpecialToken> tokens) : tokens_(std::move(tokens)) {
  // Empty tokens are dropped because an empty content would match at every position without
  // advancing i, so the scan would never end.
  std::erase_if(tokens_, [](const SpecialToken& t) { return t.content.empty(); });
}

std::vector<Segment> SpecialTokenSplitter::split(std::string_view text) const {
  std::vector<Segment> segments;
  std::size_t done = 0;  // end of the last special token
  auto add_text = [&](std::size_t from, std::size_t to) {
    // at_start is true only for a stretch that begins at byte 0 of the input.
    if (to > from) segments.push_back({text.substr(from, to - from), std::nullopt, from == 0});
  };
  // The scan moves one byte at a time. With no tokens the loop is skipped, and the whole text
  // becomes one stretch.
  for (std::size_t i = 0; i < text.size() && !tokens_.empty();) {
    const SpecialToken* best = nullptr;
    for (const SpecialToken& t : tokens_)
      if (text.substr(i).starts_with(t.content) && (!best || t.content.size() > best->content.size())) best = &t;
    if (!best) {
      ++i;
      continue;
    }
    std::size_t start = i, stop = i + best->content.size();
    if (best->lstrip) {
      std::u32string before = text::to_u32(text.substr(done, start - done));
      std::size_t keep = before.size();
      while (keep > 0 && text::is_white_space(before[keep - 1])) --keep;
      start -= text::to_utf8(std::u32string_view(before).substr(keep)).size();
    }
    if (best->rstrip) {
      std::u32string after = text::to_u32(text.substr(stop));
      std::size_t skip = 0;
      while (skip < after.size() && text::is_white_space(after[skip])) ++skip;
      stop += text::to_utf8(std::u32string_view(after).substr(0, skip)).size();
    }
    // Plain text before the match, possibly shortened by lstrip, becomes its own stretch. Nothing
    // is added if it is empty.
    add_text(done, start);
    segments.push_back({text.substr(start, stop - start), best->id, start == 0});
    // Scanning resumes after the match, including any white space swallowed by rstrip.
    done = i = stop;
  }
  add_text(done, text.size());
  return segments;
}

FramedTokenizer::FramedTokenizer(const TokenizerFiles& files, std::unique_ptr<TextEncoder> encoder,
                                 std::string_view default_pad)
    : encoder_(std::move(encoder)),
      splitter_(read_tokenizer_json(files, [](const json& t) { return read_special_tokens(t); })) {
  const std::string where = files.tokenizer_path.string();
  // Resolves a token name through the encoder's vocabulary and throws when the name is absent.
  auto vocab_id = [&](const std::string& token) {
    auto id = encoder_->token_id(token);
    if (!id) throw std::runtime_error("token " + token + " is not in the vocabulary of " + where);
    return *id;
  };
  std::optional<Frame> frame = read_tokenizer_json(files, [](const json& t) {
    return t.contains("post_processor") ? read_frame(t["post_processor"]) : std::nullopt;
  });
  if (!frame) throw std::runtime_error("tokenizer file has no post-processor with special tokens: " + where);
  prefix_ = std::move(frame->prefix);
  suffix_ = std::move(frame->suffix);

  // The pad name is looked up in special_tokens_map first, then tokenizer_config, then
  // tokenizer.json's padding, and finally the kind's default.
  std::optional<std::string> pad = token_name(files.special_tokens_map, "pad_token");
  if (!pad) pad = token_name(files.tokenizer_config, "pad_token");
  if (!pad && files.tokenizer.contains("padding") && files.tokenizer["padding"].is_object())
    pad = token_name(files.tokenizer["padding"], "pad_token");
  pad_id_ = vocab_id(pad.value_or(std::string(default_pad)));
}

std::vector<int64_t> FramedTokenizer::encode(std::string_view text, std::size_t max_length) const {
  const std::size_t frame = prefix_.size() + suffix_.size();
  // With a one-id prefix and a one-id suffix, max_length 1 throws and max_length 2 yields only the
  // two special ids.
  if (max_length < frame)
    throw std::invalid_argument("max_length " + std::to_string(max_length) + " leaves no room for the " +
                                std::to_string(frame) + " special tokens");
  const std::size_t room = max_length - frame;
  std::vector<int64_t> content;
  for (const Segment& segment : splitter_.split(text)) {
    // No further segment is encoded once the content fills its room. A single segment can still
    // overshoot the room, so the content is trimmed below.
    if (content.size() >= room) break;
    if (segment.id)
      content.push_back(*segment.id);
    else
      encoder_->encode(segment.text, segment.at_start, content);
  }
  // For example, with room 510 and 505 ids, a 10-id segment gives 515, which is cut to 510. Adding
  // a frame of 2 gives 512 ids in total.
  if (content.size() > room) content.resize(room);

  std::vector<int64_t> ids;
  ids.reserve(frame + content.size());
  ids.insert(ids.end(), prefix_.begin(), prefix_.end());
  ids.insert(ids.end(), content.begin(), content.end());
  ids.insert(ids.end(), suffix_.begin(), suffix_.end());
  return ids;
}

}  // namespace tokenization

std::unique_ptr<Tokenizer> load_tokenizer(TokenizerKind kind, const std::filesystem::path& model_dir) {
  using namespace tokenization;
  TokenizerFiles files = read_tokenizer_files(model_dir);
  // Both kinds share the framing and differ only in the encoder and the default pad name.
  switch (kind) {
    case TokenizerKind::kXlmrUnigram:
      return std::make_unique<FramedTokenizer>(files, make_unigram_encoder(files), "<pad>");
    case TokenizerKind::kBertWordPiece:
      return std::make_unique<FramedTokenizer>(files, make_wordpiece_encoder(files), "[PAD]");
  }
  // This line is reached only for a value outside the enum's two cases.
  throw std::invalid_argument("unknown tokenizer kind");
}

}  // namespace carrel

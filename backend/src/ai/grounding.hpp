// Grounded answers: an answer may rest only on the numbered sources it was given. Here are the
// records of a chat (its turns and the citations an answer earns), the history kept for a
// question, each source as the model reads it, and the reading of the answer's markers ("[2]")
// into citations, one per cited reference. Pure functions: thread-safe, never throw.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "retrieval.hpp"

namespace carrel {

// The answers given when the sources cannot carry one.
inline constexpr const char* kInsufficientAnswer = "資訊不足：目前檢索到的來源不足以回答這個問題。";
inline constexpr const char* kUngroundedDefaultAnswer = "資訊不足：目前無法產生可靠且帶引用的回答。";

struct ChatTurn {
  std::string role;
  std::string content;
};

struct ChatCitation {
  std::string reference_id;
  std::string title;
  std::vector<std::string> authors;
  std::optional<long long> year;
  double score = 0;
  std::string snippet;
  long long chunk_index = 0;
};
nlohmann::ordered_json to_json(const ChatCitation& citation);

// The last `limit` turns of `history` that are a user's or the assistant's and not blank, each
// trimmed and cut to 1,500 code points.
std::vector<ChatTurn> trim_history(const std::vector<ChatTurn>& history, std::size_t limit = 6);
// One source as the model reads it: its number, reference, bibliographic fields, pages, notices
// (when it has any) and text.
nlohmann::ordered_json source_for_prompt(const RetrievedContext& context);
// Whether the answer says the sources do not suffice ("資訊不足", "insufficient information").
bool information_insufficient_answer(const std::string& answer);
// The answer with the first marker it uses added to every line that carries none (blank lines,
// headings and rules excepted); an answer without markers, or an insufficiency answer, unchanged.
std::string ensure_line_citations(const std::string& answer);
// A citation for each reference the answer's markers name, in the order first named; markers
// naming no source are skipped.
std::vector<ChatCitation> build_citations(const std::string& answer, const std::vector<RetrievedContext>& contexts);

}  // namespace carrel

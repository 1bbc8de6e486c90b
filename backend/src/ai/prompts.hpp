// What the model is sent: the instructions, the tools' input schemas (the card's fields, the
// study-type category) and the Messages API request bodies of the four model calls. Pure functions
// of their arguments: thread-safe; they never throw (text that is not UTF-8 is sent with U+FFFD).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "grounding.hpp"
#include "reference.hpp"
#include "retrieval.hpp"

namespace carrel {

// The tools the model is made to call for a card and for a study-type category.
inline constexpr const char* kCardToolName = "save_information_card";
inline constexpr const char* kClassifyToolName = "save_study_type_category";

extern const nlohmann::ordered_json kCardToolSchema;
extern const nlohmann::ordered_json kClassifyStudyTypeSchema;
extern const std::string kAnswerSystemPrompt;

// The request for `model` to fill the card from the first `max_chars` code points of `full_text`.
std::string card_request(const std::string& model, int max_chars, const std::string& full_text);
// The request to review `draft_apa`, the APA citation made from the reference's fields.
std::string review_request(const std::string& model, const ReferenceRecord& reference, const std::string& draft_apa);
// The request to classify the reference into one study-type category.
std::string classification_request(const std::string& model, const ReferenceRecord& reference);
// The request to answer `question` from the numbered `contexts` (the last turns of `history` as
// wording help only).
std::string answer_request(const std::string& model, const std::string& question,
                           const std::vector<RetrievedContext>& contexts, const std::vector<ChatTurn>& history);

}  // namespace carrel

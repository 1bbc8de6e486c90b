// Completing cards that wait for the model's fields (card_pending): in the background, one card
// at a time and oldest first, whenever a model is set up (at start, when woken after a change of
// settings or an import that left a card pending); and at once for one reference on request.
//
// The model (the import context's) card is completed from the context's metadata sources as an
// import completes it, except that their bibliographic fields (title, authors, year, journal, DOI,
// volume, issue, pages) win over the model's (CardBasis::completion); fields the user corrected or
// the importer gave are never changed. A 429 reply waits (from
// kCardCompletionFirstWait, doubling up to kCardCompletionLongestWait) and asks again; a card
// the model fails on otherwise stays pending until the next wake. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "import_context.hpp"
#include "reference.hpp"

namespace carrel {

inline constexpr std::chrono::seconds kCardCompletionFirstWait{1};
inline constexpr std::chrono::seconds kCardCompletionLongestWait{300};
// With nothing waking it, the background job looks again after this long.
inline constexpr std::chrono::minutes kCardCompletionIdle{10};

// Starts the background job (once per process) with `context`; `log` receives its failures.
void start_card_completion(const ImportContext& context, std::function<void(const std::string&)> log);
// Asks the background job to look for pending cards now.
void wake_card_completion();

// Asks the context's model for the card of `reference` again and stores it as completion does.
// Throws what the AI client throws (AIClientConfigurationError, AIClientResponseError, InformationCardError,
// ModelCallError), PdfOpenError or PdfReadError for a stored PDF that cannot be read, and
// DatabaseError; returns nothing when the reference is gone.
std::optional<ReferenceRecord> regenerate_card(const ImportContext& context, const ReferenceRecord& reference);

}  // namespace carrel

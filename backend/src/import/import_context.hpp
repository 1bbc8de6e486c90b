// What imports and the completion of pending cards work with beyond the PDF and the library: the
// model, the metadata sources and the search index. The program makes one at start (app/) and
// hands it to every import and to card completion; tests hand in their own.
//
// The library itself (its folder, database and stored files) is the store's: the one open_library
// fixed. Copies of a context share its sources. Every member may be called from any number of
// threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai_client.hpp"
#include "metadata_source.hpp"

namespace carrel {

struct ImportContext {
  // A client of the model as the settings stand at the call (a change of settings takes effect at
  // the next card); throws AIClientConfigurationError when no model is set up.
  std::function<std::unique_ptr<AIClient>()> model_client;
  // Asked in this order for the article's record; an earlier source's fields win over a later
  // one's (import_card).
  std::vector<std::shared_ptr<const MetadataSource>> metadata_sources;
  // Told the reference whose chunks were just committed; their vectors are made afterwards, in
  // the background.
  std::function<void(const std::string& reference_id)> chunks_committed;
};

}  // namespace carrel

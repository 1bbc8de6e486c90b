// The service's start: the library opened before the first request, and the work that then runs
// in the background while requests are served.
#pragma once

#include "import_context.hpp"

namespace carrel {

// The program's import context: a model client made from the settings as they stand at each call
// (get_ai_client, so a change through PUT /settings reaches the next card), Crossref as the one
// metadata source, and the search index's builder woken once an import's chunks are committed.
ImportContext program_import_context();

// Opens the library the settings name (CARREL_DATA_DIR, else the program's default folder): the
// folders made private to the user, the database's schema brought up to date, and whatever an
// interrupted import left removed (each logged). Throws std::exception when the library cannot be
// opened.
void open_library();

// Starts the background work, each on a thread of its own, and returns at once: the embedding
// model warms up, the search index loads (and builds what older versions left out), older
// references get their file hashes and page maps, notices are asked for, and pending cards get the
// model's fields (with `imports`).
void start_background_work(const ImportContext& imports);

}  // namespace carrel

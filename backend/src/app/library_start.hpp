// The service's start: the library opened before the first request, and the work that then runs
// in the background while requests are served.
#pragma once

namespace carrel {

// Opens the library the settings name (CARREL_DATA_DIR, else the program's default folder): the
// folders made private to the user, the database's schema brought up to date, and whatever an
// interrupted import left removed (each logged). Throws std::exception when the library cannot be
// opened.
void open_library();

// Starts the background work, each on a thread of its own, and returns at once: the embedding
// model warms up, the search index loads (and builds what older versions left out), older
// references get their file hashes and page maps, notices are asked for, and pending cards get the
// model's fields.
void start_background_work();

}  // namespace carrel

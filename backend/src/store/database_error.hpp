// The one failure kind of the library database: SQLite's message for a statement or connection
// that failed (the transaction it ran in was rolled back).
#pragma once

#include <stdexcept>

namespace carrel {

struct DatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace carrel

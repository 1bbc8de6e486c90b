// Endpoint group: import.
#include "api.hpp"

namespace carrel::api {

void register_import_routes(Routes&) {}

}  // namespace carrel::api

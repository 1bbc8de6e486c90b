// Endpoint group: search.
#include "api.hpp"

namespace carrel::api {

void register_search_routes(Routes&) {}

}  // namespace carrel::api

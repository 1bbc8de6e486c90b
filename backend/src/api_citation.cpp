// Endpoint group: citation.
#include "api.hpp"

namespace carrel::api {

void register_citation_routes(Routes&) {}

}  // namespace carrel::api

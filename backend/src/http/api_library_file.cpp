// Endpoint group: library files. POST /library/read reads a reference manager's library file
// (BibTeX, RIS or CSL-JSON) named by path and answers its entries, each with its PDF or why it has
// none, for the page to import them as given cards.
#include <string>

#include "api.hpp"
#include "library_file.hpp"

namespace carrel::api {
namespace {

Json entry_json(const LibraryFileEntry& item) {
  const InformationCard& card = item.entry.card;
  return Json{{"key", item.entry.key},
              {"title", card.title},
              {"authors", card.authors},
              {"year", card.year ? Json(*card.year) : Json(nullptr)},
              {"journal", card.journal},
              {"doi", card.doi},
              {"volume", card.volume},
              {"issue", card.issue},
              {"pages", card.pages},
              {"abstract", card.abstract},
              {"keywords", card.keywords},
              {"pdf", item.found.pdf ? Json(*item.found.pdf) : Json(nullptr)},
              {"problem", item.found.pdf ? Json(nullptr) : Json(pdf_problem_name(item.found.problem))}};
}

int failure_status(LibraryFailure failure) {
  switch (failure) {
    case LibraryFailure::not_found:
      return 404;
    case LibraryFailure::too_large:
      return 413;
    case LibraryFailure::not_library:
      return 422;
    case LibraryFailure::unreadable:
      break;
  }
  return 400;
}

}  // namespace

void register_library_file_routes(Routes& routes) {
  routes.post("/library/read", [](Call& c) {
    Json body = read_json_body(c.request);
    BodyReader reader(body);
    std::string path = reader.required_text("path", 1);
    reader.finish();
    LibraryFile file = [&] {
      try {
        return read_library_file(path);
      } catch (const LibraryFileError& e) {
        throw ApiError(failure_status(e.failure), e.what());
      }
    }();
    Json entries = Json::array();
    for (const LibraryFileEntry& item : file.entries) entries.push_back(entry_json(item));
    send_json(c.response, Json{{"format", library_format_name(file.format)}, {"entries", std::move(entries)}});
  });
}

}  // namespace carrel::api

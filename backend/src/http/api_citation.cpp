// Endpoint group: citation. GET /references/{reference_id}/apa answers the formatter's draft, or
// with review=true the model's corrected citation when it is a single citation of this reference;
// a review never fails the request: its failure, or a reply that is not such a citation, comes back
// as `review_error` beside the draft.
#include "ai_client.hpp"
#include "apa.hpp"
#include "apa_review.hpp"
#include "api.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

// The `review` query parameter: true/false in any letter case, or 1/0; absent is false.
bool read_review_flag(const httplib::Request& request) {
  auto raw = query_text(request, "review");
  if (!raw) return false;
  std::string value = text::lower(*raw);
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  throw ValidationError(
      {Problem{"query", "review", "Input should be a valid boolean, unable to interpret input", "bool_parsing", *raw}});
}

struct ReviewOutcome {
  std::string apa;
  bool reviewed = false;
  Json review_error = nullptr;
};

// The model's citation when it is a single citation of this reference (reviewed_apa_problem);
// otherwise the draft, with the reason in `review_error`.
ReviewOutcome review(const ReferenceRecord& reference, const std::string& draft) {
  try {
    std::string reviewed = text::trim(get_ai_client()->review_apa(reference, draft));
    if (reviewed.empty() || reviewed == draft) return {draft, false, nullptr};
    if (auto problem = reviewed_apa_problem(reference, draft, reviewed)) return {draft, false, *problem};
    return {reviewed, true, nullptr};
  } catch (const std::exception& e) {
    return {draft, false, e.what()};
  } catch (...) {
    return {draft, false, "APA review failed."};
  }
}

}  // namespace

void register_citation_routes(Routes& routes) {
  routes.get("/references/([^/]+)/apa", [](Call& c) {
    bool wants_review = read_review_flag(c.request);
    auto reference = get_reference(c.params[0]);
    if (!reference) throw ApiError(404, "Reference not found.");
    std::string draft = format_apa(*reference);
    ReviewOutcome outcome = wants_review ? review(*reference, draft) : ReviewOutcome{draft, false, nullptr};
    send_json(c.response, Json{{"reference_id", reference->id},
                               {"apa", outcome.apa},
                               {"reviewed", outcome.reviewed},
                               {"review_error", outcome.review_error}});
  });
}

}  // namespace carrel::api

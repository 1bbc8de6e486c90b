// Endpoint group: import. POST /references/import and /references/import_path run the import
// pipeline (text, stored files, information card, DOI and Crossref enrichment, chunks and vectors,
// the reference row and its chunks); POST /parse and /extract expose its first steps alone; POST
// /references/{id}/card asks the model for a stored reference's card again.
//
// Each request runs its pipeline on its own server worker thread, so an import never holds up
// other requests.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ai_client.hpp"
#include "api.hpp"
#include "card.hpp"
#include "card_completion.hpp"
#include "import_pipeline.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

// The form fields an upload may carry beside its file.
constexpr const char* kUploadFields[] = {"card", "on_duplicate"};
constexpr std::size_t kUploadFieldLimit = 1u << 20;

// The multipart upload: its part "file" (the first of that name), and its form fields.
struct Upload {
  PdfSource pdf;
  Json fields = Json::object();  // "card" as its JSON text parsed (or as the text when it is not JSON)
};

// Receives the multipart part "file" (the first of that name) into an incoming file as it
// arrives, after the name check of every upload endpoint, and the fields of kUploadFields (up to
// kUploadFieldLimit bytes each); the other parts are skipped.
Upload receive_pdf_upload(const Call& call) {
  auto missing = [] { return ValidationError({Problem{"body", "file", "Field required", "missing", nullptr}}); };
  if (!call.request.is_multipart_form_data() || !call.content) throw missing();
  std::optional<PdfSource> upload;
  std::map<std::string, std::string> fields;
  std::string* field = nullptr;
  bool in_file = false, not_pdf = false, too_large = false;
  const std::uint64_t limit = settings::max_upload_bytes();
  bool received = (*call.content)(
      [&](const httplib::FormData& part) {
        in_file = part.name == "file" && !upload;
        field = std::ranges::find(kUploadFields, part.name) == std::end(kUploadFields) ? nullptr : &fields[part.name];
        if (!in_file) return true;
        if (!text::lower(part.filename).ends_with(".pdf")) {
          not_pdf = true;
          return false;
        }
        upload.emplace(PdfSource{part.filename, IncomingPdf()});
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (in_file) {
          upload->pdf.append(std::string_view(data, size));
          too_large = upload->pdf.size() > limit;
          if (too_large) return false;
        }
        if (field) field->append(data, size);
        return !field || field->size() <= kUploadFieldLimit;
      });
  if (not_pdf) throw ApiError(400, "Only PDF files are supported.");
  if (too_large || (!received && call.response.status == 413)) throw ApiError(413, pdf_too_large_message());
  if (!received) throw ApiError(400, "The upload was not received whole.");
  if (!upload) throw missing();
  upload->pdf.finish();
  Upload out{std::move(*upload)};
  for (const auto& [name, value] : fields) {
    Json parsed = Json::parse(value, nullptr, false);
    out.fields[name] = name == "card" && !parsed.is_discarded() ? parsed : Json(value);
  }
  return out;
}

// The import's options from a request body: `card` (an object of card fields, checked as a card)
// and `on_duplicate` ("keep", the default, or "skip").
ImportOptions read_import_options(BodyReader& reader) {
  ImportOptions options;
  options.card = reader.object_or_null("card");
  try {
    information_card_from_json(options.card.is_null() ? nlohmann::json::object() : nlohmann::json(options.card));
  } catch (const InformationCardError& e) {
    reader.problem("card", e.what(), "value_error", options.card);
  }
  std::optional<std::string> on_duplicate = reader.optional_text("on_duplicate");
  if (on_duplicate && *on_duplicate != "keep" && *on_duplicate != "skip")
    reader.problem("on_duplicate", "Input should be 'keep' or 'skip'", "literal_error", *on_duplicate);
  options.skip_duplicate = on_duplicate == "skip";
  return options;
}

// The imported record's detail, with the file's name, its pages, the length of its text and why
// the model gave no card (null when it did, or when no model is set up); for a file that was
// already stored and skipped, that reference's id and the file's name.
Json imported_json(const ImportedReference& imported) {
  if (!imported.duplicate_of.empty())
    return Json{{"duplicate_of", imported.duplicate_of}, {"filename", imported.filename}};
  Json out = reference_detail_json(imported.record);
  out["card_error"] = imported.card_error ? Json(*imported.card_error) : Json(nullptr);
  out["filename"] = imported.filename;
  out["pages"] = imported.pages;
  out["chars"] = imported.chars;
  return out;
}

// Runs an import, answering its failures; a card left pending wakes its completion.
void send_import(Call& c, const std::function<ImportedReference()>& import) {
  with_failure_answers(
      [&] {
        ImportedReference imported = import();
        if (imported.record.card_pending) wake_card_completion();
        send_json(c.response, imported_json(imported));
      },
      500, "Import failed: ");
}

}  // namespace

void register_import_routes(Routes& routes, const ImportContext& imports) {
  routes.upload("/parse", [](Call& c) {
    PdfSource upload = std::move(receive_pdf_upload(c).pdf);
    ParsedPDF parsed;
    try {
      parsed = read_pdf(upload.pdf, upload.filename);
    } catch (const ImportError& e) {
      throw import_error_answer(e);
    }
    send_json(c.response, Json{{"filename", upload.filename},
                               {"pages", parsed.pages},
                               {"chars", text::length(parsed.text)},
                               {"text_preview", text::slice(parsed.text, 0, 1500)},
                               {"text", parsed.text}});
  });

  routes.post(
      "/extract",
      [imports](Call& c) {
        Json body = read_json_body(c.request, kFullTextBodyLimit);
        BodyReader reader(body);
        std::string full_text = reader.required_text("full_text", 1);
        reader.optional_text("filename");  // accepted, not used
        reader.finish();
        if (text::is_blank(full_text)) throw ApiError(400, "PDF text is empty.");
        with_failure_answers(
            [&] { send_json(c.response, Json(to_json(imports.model_client()->extract_record(full_text)))); }, 502,
            "AI extraction failed: ");
      },
      kFullTextBodyLimit);

  // The card asked of the model again: fields the user corrected stay, the metadata sources'
  // bibliographic fields keep their precedence; the model's failures answer as /extract's do.
  routes.post(R"(/references/([^/]+)/card)", [imports](Call& c) {
    std::optional<ReferenceRecord> reference = get_reference(c.params[0]);
    if (!reference) throw ApiError(404, "Reference not found.");
    with_failure_answers(
        [&] {
          std::optional<ReferenceRecord> regenerated = regenerate_card(imports, *reference);
          if (!regenerated) throw ApiError(404, "Reference not found.");
          send_json(c.response, reference_detail_json(*regenerated));
        },
        502, "AI extraction failed: ");
  });

  routes.upload("/references/import", [imports](Call& c) {
    Upload upload = receive_pdf_upload(c);
    BodyReader reader(upload.fields);
    ImportOptions options = read_import_options(reader);
    reader.finish();
    options.stop = [&c] { return c.client_gone(); };
    send_import(c, [&] { return import_pdf(imports, std::move(upload.pdf), options); });
  });

  routes.post("/references/import_path", [imports](Call& c) {
    Json body = read_json_body(c.request);
    BodyReader reader(body);
    std::string path = reader.required_text("path", 1);
    ImportOptions options = read_import_options(reader);
    reader.finish();
    options.stop = [&c] { return c.client_gone(); };
    send_import(c, [&] { return import_pdf(imports, copy_pdf_from_path(path), options); });
  });
}

}  // namespace carrel::api

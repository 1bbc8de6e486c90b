// Endpoint group: import. POST /references/import and /references/import_path run the import
// pipeline (text, stored files, information card, DOI and Crossref enrichment, chunks and vectors,
// the reference row and its chunks); POST /parse and /extract expose its first steps alone.
//
// Each request runs its pipeline on its own server worker thread, so an import never holds up
// other requests.
#include <optional>
#include <string>

#include "ai_client.hpp"
#include "api.hpp"
#include "import_pipeline.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

// Receives the multipart part "file" (the first of that name) into an incoming file as it
// arrives, after the name check of every upload endpoint; the other parts are skipped.
PdfSource receive_pdf_upload(const Call& call) {
  auto missing = [] { return ValidationError({Problem{"body", "file", "Field required", "missing", nullptr}}); };
  if (!call.request.is_multipart_form_data() || !call.content) throw missing();
  std::optional<PdfSource> upload;
  bool in_file = false, not_pdf = false;
  bool received = (*call.content)(
      [&](const httplib::MultipartFormData& part) {
        in_file = part.name == "file" && !upload;
        if (!in_file) return true;
        if (!text::lower(part.filename).ends_with(".pdf")) {
          not_pdf = true;
          return false;
        }
        upload.emplace(PdfSource{part.filename, IncomingPdf()});
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (in_file) upload->pdf.append(std::string_view(data, size));
        return true;
      });
  if (not_pdf) throw ApiError(400, "Only PDF files are supported.");
  if (!received && call.response.status == 413) throw ApiError(413, pdf_too_large_message());
  if (!received) throw ApiError(400, "The upload was not received whole.");
  if (!upload) throw missing();
  upload->pdf.finish();
  return std::move(*upload);
}

// The imported record's detail, with the file's name, its pages and the length of its text.
Json imported_json(const ImportedReference& imported) {
  Json out = reference_detail_json(imported.record);
  out["filename"] = imported.filename;
  out["pages"] = imported.pages;
  out["chars"] = imported.chars;
  return out;
}

}  // namespace

void register_import_routes(Routes& routes) {
  routes.upload("/parse", [](Call& c) {
    PdfSource upload = receive_pdf_upload(c);
    ParsedPDF parsed;
    try {
      parsed = read_pdf(upload.pdf);
    } catch (const ImportError& e) {
      throw import_error_answer(e);
    }
    send_json(c.response, Json{{"filename", upload.filename},
                               {"pages", parsed.pages},
                               {"chars", text::length(parsed.text)},
                               {"text_preview", text::slice(parsed.text, 0, 1500)},
                               {"text", parsed.text}});
  });

  routes.post("/extract", [](Call& c) {
    Json body = read_json_body(c.request, kFullTextBodyLimit);
    BodyReader reader(body);
    std::string full_text = reader.required_text("full_text", 1);
    reader.optional_text("filename");  // accepted, not used
    reader.finish();
    if (text::is_blank(full_text)) throw ApiError(400, "PDF text is empty.");
    with_failure_answers([&] { send_json(c.response, Json(to_json(get_ai_client()->extract_record(full_text)))); }, 502,
                         "AI extraction failed: ");
  });

  routes.upload("/references/import", [](Call& c) {
    PdfSource upload = receive_pdf_upload(c);
    with_failure_answers([&] { send_json(c.response, imported_json(import_pdf(std::move(upload)))); }, 500,
                         "Import failed: ");
  });

  routes.post("/references/import_path", [](Call& c) {
    Json body = read_json_body(c.request);
    BodyReader reader(body);
    std::string path = reader.required_text("path", 1);
    reader.finish();
    with_failure_answers([&] { send_json(c.response, imported_json(import_pdf(copy_pdf_from_path(path)))); }, 500,
                         "Import failed: ");
  });
}

}  // namespace carrel::api

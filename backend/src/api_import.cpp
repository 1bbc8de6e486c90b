// Endpoint group: import. POST /parse (text extraction only); the import pipeline endpoints follow.
#include <string>

#include "api.hpp"
#include "pdf_text.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

// The multipart part "file" of an upload, with the name check of every upload endpoint.
struct Upload {
  std::string filename;
  const std::string& bytes;
};

Upload read_pdf_upload(const httplib::Request& request) {
  if (!request.is_multipart_form_data() || !request.has_file("file"))
    throw ValidationError({Problem{"body", "file", "Field required", "missing", nullptr}});
  const httplib::MultipartFormData& part = request.files.find("file")->second;
  if (!text::lower(part.filename).ends_with(".pdf")) throw ApiError(400, "Only PDF files are supported.");
  return Upload{part.filename, part.content};
}

// Extraction with its error answer; failures after the document opened give the generic 500.
ParsedPDF parse_pdf_bytes(const std::string& bytes) {
  try {
    return extract_pdf(bytes);
  } catch (const PdfOpenError& e) {
    throw ApiError(400, std::string("Cannot open PDF: ") + e.what());
  }
}

}  // namespace

void register_import_routes(Routes& routes) {
  routes.post("/parse", [](Call& c) {
    Upload upload = read_pdf_upload(c.request);
    ParsedPDF parsed = parse_pdf_bytes(upload.bytes);
    send_json(c.response, Json{{"filename", upload.filename},
                               {"pages", parsed.pages},
                               {"chars", text::length(parsed.text)},
                               {"text_preview", text::slice(parsed.text, 0, 1500)},
                               {"text", parsed.text}});
  });
}

}  // namespace carrel::api

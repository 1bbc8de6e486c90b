// Endpoint group: import. POST /references/import and /references/import_path run the import
// pipeline (text, stored files, information card, DOI and Crossref enrichment, chunks and vectors,
// the reference row and its chunks); POST /parse and /extract expose its first steps alone.
//
// Each request runs its pipeline on its own server worker thread, so an import never holds up
// other requests. A failure after the reference id was made removes everything the import wrote
// (row, chunks, stored files and the reference's folder) before the error is answered.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ai_client.hpp"
#include "api.hpp"
#include "data_dir.hpp"
#include "doi.hpp"
#include "chunk_windows.hpp"
#include "embeddings.hpp"
#include "pdf_text.hpp"
#include "repository.hpp"
#include "settings.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {
namespace fs = std::filesystem;

// ---- Inputs ------------------------------------------------------------------------------------

// A PDF received for import or parsing, with the name the client gave it.
struct Upload {
  std::string filename;
  IncomingPdf pdf;
};

std::string too_large_detail() {
  return "PDF is larger than " + std::to_string(settings::max_upload_bytes() >> 20) + " MiB.";
}

// Receives the multipart part "file" (the first of that name) into an incoming file as it
// arrives, after the name check of every upload endpoint; the other parts are skipped.
Upload receive_pdf_upload(const Call& call) {
  auto missing = [] { return ValidationError({Problem{"body", "file", "Field required", "missing", nullptr}}); };
  if (!call.request.is_multipart_form_data() || !call.content) throw missing();
  std::optional<Upload> upload;
  bool in_file = false, not_pdf = false;
  bool received = (*call.content)(
      [&](const httplib::MultipartFormData& part) {
        in_file = part.name == "file" && !upload;
        if (!in_file) return true;
        if (!text::lower(part.filename).ends_with(".pdf")) {
          not_pdf = true;
          return false;
        }
        upload.emplace(Upload{part.filename, IncomingPdf()});
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (in_file) upload->pdf.append(std::string_view(data, size));
        return true;
      });
  if (not_pdf) throw ApiError(400, "Only PDF files are supported.");
  if (!received && call.response.status == 413) throw ApiError(413, too_large_detail());
  if (!received) throw ApiError(400, "The upload was not received whole.");
  if (!upload) throw missing();
  upload->pdf.finish();
  return std::move(*upload);
}

// Extraction with its error answers: a file that is no readable PDF, or whose pages cannot be
// read (a damaged page tree), is the client's input, never a failure of the service.
ParsedPDF parse_pdf_file(const IncomingPdf& pdf) {
  try {
    return extract_pdf_file(pdf.path().string());
  } catch (const PdfOpenError& e) {
    throw ApiError(400, std::string("Cannot open PDF: ") + e.what());
  } catch (const PdfReadError& e) {
    throw ApiError(400, std::string("Cannot read PDF: ") + e.what());
  }
}

// The home folder of `user` (empty: the current user, HOME first), or nothing when unknown.
std::optional<std::string> home_folder(const std::string& user) {
  if (user.empty()) {
    if (auto home = env_get("HOME")) return *home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (user.empty()) getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  else getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (!found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

// A leading "~" or "~user" becomes that home folder (left as it is when unknown); a relative path
// is taken from the working folder.
fs::path expand_user_path(std::string path) {
  if (path.starts_with("~")) {
    std::size_t end = path.find('/');
    std::string user = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (auto home = home_folder(user)) path = *home + (end == std::string::npos ? "" : path.substr(end));
  }
  return fs::absolute(fs::path(path));
}

// The extension as it runs from the last dot of the last component; a name whose only dot leads,
// or that ends in a dot, has none.
std::string path_extension(const fs::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

// Copies the file at `path` into `pdf`; false with errno set on an operating-system error. A file
// that grows past `limit` while it is copied stops the copy with errno EFBIG.
bool copy_file_into(const fs::path& path, IncomingPdf& pdf, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buffer(1 << 16, '\0');
  ssize_t n = 0;
  while ((n = ::read(fd, buffer.data(), buffer.size())) != 0) {
    if (n > 0) {
      pdf.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (pdf.size() > limit) {
        errno = EFBIG;
        break;
      }
    } else if (errno != EINTR) {
      break;
    }
  }
  int error = errno;
  ::close(fd);
  errno = error;
  return n == 0;
}

// Copies a PDF named by path into an incoming file, so that the import reads a file no other
// program changes under it.
Upload read_pdf_path(const std::string& raw) {
  fs::path path = expand_user_path(raw);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw ApiError(404, "PDF path does not exist.");
  if (!fs::is_regular_file(path, ec)) throw ApiError(400, "PDF path is not a file.");
  if (text::lower(path_extension(path)) != ".pdf") throw ApiError(400, "Only PDF files are supported.");
  const std::uint64_t limit = settings::max_upload_bytes();
  if (fs::file_size(path, ec) > limit) throw ApiError(413, too_large_detail());

  Upload upload{path.filename().string(), IncomingPdf()};
  if (!copy_file_into(path, upload.pdf, limit)) {
    int error = errno;
    if (error == EFBIG) throw ApiError(413, too_large_detail());
    throw ApiError(400, "Cannot read PDF path: [Errno " + std::to_string(error) + "] " +
                            std::generic_category().message(error) + ": '" + path.string() + "'");
  }
  upload.pdf.finish();
  return upload;
}

// ---- Pipeline ----------------------------------------------------------------------------------

std::string new_reference_id() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  static const char* digits = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : uuid) {
    id += digits[byte >> 4];
    id += digits[byte & 15];
  }
  return id;
}

// Chunks and their window vectors first, then the row and its chunks at once; the record read back.
// A chunk's own embedding is that of its first window: what the model reads of the chunk alone.
ReferenceRecord store_with_vectors(const std::string& id, const Card& card, const std::string& pdf_path,
                                   const std::string& fulltext_path, const std::string& file_sha256,
                                   const std::string& full_text) {
  std::vector<std::string> chunks = chunk_text(full_text);
  if (chunks.empty()) throw std::runtime_error("PDF text produced no chunks.");
  std::vector<ChunkWindows> embedded = embed_chunk_windows(chunks);

  std::vector<NewChunk> rows;
  rows.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    NewChunk row{static_cast<long long>(i), std::move(chunks[i]), embedding_to_blob(embedded[i].vectors.at(0)), {}};
    for (std::size_t w = 0; w < embedded[i].windows.size(); ++w) {
      row.windows.push_back({embedded[i].windows[w].start, embedded[i].windows[w].end, window_blob(embedded[i].vectors[w])});
    }
    rows.push_back(std::move(row));
  }
  // The staged files become the reference's folder in the step that commits its row and chunks.
  return insert_reference_with_chunks(id, nlohmann::json(card), pdf_path, fulltext_path, file_sha256, rows,
                                      [&] { publish_staged_files(id); });
}

// Removes whatever the import of `id` wrote. Every part is attempted; the first failure is
// raised afterwards and replaces the failure that caused the clean-up.
void remove_import(const std::string& id, const std::string& pdf_path, const std::string& fulltext_path) {
  std::exception_ptr failure;
  try {
    delete_reference(id);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    delete_reference_files(pdf_path, fulltext_path);
    // A save that failed part-way leaves files the paths do not name: the folders are this
    // import's own, so they go as a whole.
    fs::path folder = raw_directory() / id;
    if (fs::exists(folder)) fs::remove_all(folder);
    discard_staged_files(id);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

Json import_pdf(Upload upload) {
  const std::string filename = upload.filename;
  const std::string file_sha256 = upload.pdf.sha256();
  ParsedPDF parsed = parse_pdf_file(upload.pdf);
  if (text::is_blank(parsed.text)) throw ApiError(400, "PDF text is empty. OCR is out of M2 scope.");

  const std::string id = new_reference_id();
  std::string pdf_path, fulltext_path;
  try {
    std::tie(pdf_path, fulltext_path) = stage_reference_files(id, filename, std::move(upload.pdf), parsed.text);
    Card card = to_json(get_ai_client()->extract_record(parsed.text));
    card = enrich_reference_card(card, parsed.text, parsed.metadata);
    ReferenceRecord record = store_with_vectors(id, card, pdf_path, fulltext_path, file_sha256, parsed.text);

    Json out = reference_detail_json(record);
    out["filename"] = filename;
    out["pages"] = parsed.pages;
    out["chars"] = text::length(parsed.text);
    return out;
  } catch (const AIClientConfigurationError& e) {
    remove_import(id, pdf_path, fulltext_path);
    throw ApiError(503, e.what());
  } catch (const AIClientResponseError& e) {
    remove_import(id, pdf_path, fulltext_path);
    throw ApiError(502, e.what());
  } catch (const std::exception& e) {
    remove_import(id, pdf_path, fulltext_path);
    throw ApiError(500, std::string("Import failed: ") + e.what());
  }
}

}  // namespace

void register_import_routes(Routes& routes) {
  routes.upload("/parse", [](Call& c) {
    Upload upload = receive_pdf_upload(c);
    ParsedPDF parsed = parse_pdf_file(upload.pdf);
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
    try {
      send_json(c.response, Json(to_json(get_ai_client()->extract_record(full_text))));
    } catch (const AIClientConfigurationError& e) {
      throw ApiError(503, e.what());
    } catch (const AIClientResponseError& e) {
      throw ApiError(502, e.what());
    } catch (const std::exception& e) {
      throw ApiError(502, std::string("AI extraction failed: ") + e.what());
    }
  });

  routes.upload("/references/import", [](Call& c) { send_json(c.response, import_pdf(receive_pdf_upload(c))); });

  routes.post("/references/import_path", [](Call& c) {
    Json body = read_json_body(c.request);
    BodyReader reader(body);
    std::string path = reader.required_text("path", 1);
    reader.finish();
    send_json(c.response, import_pdf(read_pdf_path(path)));
  });
}

}  // namespace carrel::api

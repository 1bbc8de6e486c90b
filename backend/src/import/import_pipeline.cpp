// The import pipeline: text, stored files, information card, DOI and Crossref enrichment, chunks
// and vectors, then the reference row and its chunks with the published files in one step.
#include "import_pipeline.hpp"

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

#include "chunk_pages.hpp"
#include "data_dir.hpp"
#include "import_card.hpp"
#include "messages_api.hpp"
#include "recognition_progress.hpp"
#include "repository.hpp"
#include "settings.hpp"
#include "text.hpp"

namespace carrel {
namespace {
namespace fs = std::filesystem;

// The home folder of `user` (empty: the current user, HOME first), or nothing when unknown.
std::optional<std::string> home_folder(const std::string& user) {
  if (user.empty()) {
    if (auto home = env_get("HOME")) return *home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (user.empty())
    getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  else
    getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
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

// The row and its chunks (with their pages and keyword entries) at once; the record read back. The
// chunks' vectors are not made here: the index the context tells embeds them in the background,
// newest first, so an import never waits on the embedding model and its words are found at once.
ReferenceRecord store_reference(const ImportContext& context, const std::string& id, const ImportCard& card,
                                const std::string& pdf_path, const std::string& fulltext_path,
                                const std::string& file_sha256, const ParsedPDF& parsed) {
  std::vector<TextChunk> spans = chunk_text_spans(parsed.text);
  if (spans.empty()) throw std::runtime_error("PDF text produced no chunks.");
  std::vector<ChunkPages> pages = chunk_pages(parsed.text, parsed.page_starts, spans);
  std::vector<NewChunk> rows;
  rows.reserve(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i)
    rows.push_back(NewChunk{static_cast<long long>(i), std::move(spans[i].text), {}, {}, chunk_pages_text(pages[i])});
  // The staged files become the reference's folder in the step that commits its row and chunks.
  ReferenceRecord record = insert_reference_with_chunks(
      id, card.card, pdf_path, fulltext_path, file_sha256, parsed.page_starts, rows, [&] { publish_staged_files(id); },
      card.origin, parsed.ocr_pages);
  context.chunks_committed(id);
  return record;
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

}  // namespace

ImportError::ImportError(ImportFailure failure, const std::string& message)
    : std::runtime_error(message), failure(failure) {}

std::string pdf_too_large_message() {
  return "PDF is larger than " + std::to_string(settings::max_upload_bytes() >> 20) + " MiB.";
}

PdfSource copy_pdf_from_path(const std::string& raw) {
  fs::path path = expand_user_path(raw);
  std::error_code ec;
  if (!fs::exists(path, ec)) throw ImportError(ImportFailure::not_found, "PDF path does not exist.");
  if (!fs::is_regular_file(path, ec)) throw ImportError(ImportFailure::invalid_input, "PDF path is not a file.");
  if (text::lower(path_extension(path)) != ".pdf")
    throw ImportError(ImportFailure::invalid_input, "Only PDF files are supported.");
  const std::uint64_t limit = settings::max_upload_bytes();
  if (fs::file_size(path, ec) > limit) throw ImportError(ImportFailure::too_large, pdf_too_large_message());

  PdfSource upload{path.filename().string(), IncomingPdf()};
  if (!copy_file_into(path, upload.pdf, limit)) {
    int error = errno;
    if (error == EFBIG) throw ImportError(ImportFailure::too_large, pdf_too_large_message());
    throw ImportError(ImportFailure::invalid_input, "Cannot read PDF path: [Errno " + std::to_string(error) + "] " +
                                                        std::generic_category().message(error) + ": '" + path.string() +
                                                        "'");
  }
  upload.pdf.finish();
  return upload;
}

ParsedPDF read_pdf(const IncomingPdf& pdf, const std::string& filename) {
  try {
    RecognitionProgressEntry progress(filename);
    return extract_pdf_file(pdf.path().string(), LineEndHyphens::join, progress.options());
  } catch (const PdfOpenError& e) {
    throw ImportError(ImportFailure::invalid_input, std::string("Cannot open PDF: ") + e.what());
  } catch (const PdfReadError& e) {
    throw ImportError(ImportFailure::invalid_input, std::string("Cannot read PDF: ") + e.what());
  } catch (const PdfTooLargeError& e) {
    throw ImportError(ImportFailure::too_large, e.what());
  } catch (const PdfTimeoutError& e) {
    throw ImportError(ImportFailure::too_slow, e.what());
  }
}

ImportedReference import_pdf(const ImportContext& context, PdfSource source, const ImportOptions& options) {
  const std::string filename = source.filename;
  const std::string file_sha256 = source.pdf.sha256();
  if (options.skip_duplicate) {
    if (auto stored = reference_with_file_hash(file_sha256)) return {.filename = filename, .duplicate_of = *stored};
  }
  ParsedPDF parsed = read_pdf(source.pdf, filename);
  if (text::is_blank(parsed.text))
    throw ImportError(ImportFailure::invalid_input,
                      settings::ocr_enabled() ? "This PDF has no text layer, and its pages could not be recognised."
                                              : "This PDF has no text layer, and text recognition is turned off.");
  auto stop_if_asked = [&] {
    if (options.stop && options.stop()) throw ModelCallStopped("The import was stopped: its client went away.");
  };
  stop_if_asked();
  ImportCard card = make_import_card(context, parsed, source.pdf.path().string(), options.card);
  stop_if_asked();

  const std::string id = new_reference_id();
  std::string pdf_path, fulltext_path;
  try {
    std::tie(pdf_path, fulltext_path) = stage_reference_files(id, filename, std::move(source.pdf), parsed.text);
    ReferenceRecord record = store_reference(context, id, card, pdf_path, fulltext_path, file_sha256, parsed);
    return {std::move(record), filename, parsed.pages, text::length(parsed.text), card.error, {}};
  } catch (...) {
    remove_import(id, pdf_path, fulltext_path);
    throw;
  }
}

}  // namespace carrel

// PDF text extraction on MuPDF.
//
// MuPDF reports errors by longjmp out of fz_try. Every MuPDF call that can fail therefore runs
// inside mupdf_call(), whose body only calls MuPDF and stores plain pointers or numbers; C++ objects
// are built from those results outside the guarded region.
#include "pdf_text.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "line_hyphens.hpp"
#include "log.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "text_recognition.hpp"

namespace carrel {
namespace {

// ---- Contexts ----------------------------------------------------------------------------------

std::array<std::mutex, FZ_LOCK_MAX> mupdf_mutexes;

void lock_mutex(void*, int lock) { mupdf_mutexes[static_cast<std::size_t>(lock)].lock(); }
void unlock_mutex(void*, int lock) { mupdf_mutexes[static_cast<std::size_t>(lock)].unlock(); }

void ignore_message(void*, const char*) {}

void silence(fz_context* ctx) {
  fz_set_warning_callback(ctx, ignore_message, nullptr);
  fz_set_error_callback(ctx, ignore_message, nullptr);
}

// The process-wide base context, made on first use and kept for the life of the process.
fz_context* base_context() {
  static fz_context* base = [] {
    static fz_locks_context locks{nullptr, lock_mutex, unlock_mutex};
    fz_context* ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
    if (!ctx) throw std::runtime_error("cannot create the MuPDF context");
    silence(ctx);
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx) {}
    return ctx;
  }();
  return base;
}

// One extraction's MuPDF handles, released in reverse order of creation, and the limits of its
// work, read as it starts.
struct Job {
  fz_context* ctx = nullptr;
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  const double time_limit = settings::pdf_time_limit_seconds();
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  const std::size_t max_text_bytes = settings::pdf_max_text_bytes();
  std::chrono::steady_clock::duration recognition_time{};  // not counted towards time_limit

  Job() {
    ctx = fz_clone_context(base_context());
    if (!ctx) throw std::runtime_error("cannot create a MuPDF context");
    silence(ctx);
  }
  // Throws when the text read so far (`text_bytes` long) or the time taken is over its limit.
  void check_limits(std::size_t text_bytes) const {
    if (text_bytes > max_text_bytes)
      throw PdfTooLargeError("PDF text is larger than " + std::to_string(max_text_bytes >> 20) + " MiB.");
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started - recognition_time).count() >
        time_limit) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", time_limit);
      throw PdfTimeoutError(std::string("Reading the PDF's text took longer than ") + seconds + " s.");
    }
  }
  ~Job() {
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stream);
    fz_drop_context(ctx);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
};

// Runs `body` under fz_try. Returns true on success; on a MuPDF error, stores its message.
// `body` must not create C++ objects with destructors: an error leaves it by longjmp.
template <class Body>
bool mupdf_call(fz_context* ctx, Body body, std::string* error = nullptr) {
  char message[512] = "";
  volatile int failed = 0;
  fz_try(ctx) { body(); }
  fz_catch(ctx) {
    failed = 1;
    std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
  }
  if (failed && error) *error = message;
  return !failed;
}

// ---- Text --------------------------------------------------------------------------------------

// Text blocks in MuPDF's order, every line ended by a line feed.
void append_page_text(const fz_stext_page* page, std::string& out) {
  char utf8[8];
  for (const fz_stext_block* block = page->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        // Surrogates and NUL (from broken ToUnicode maps) would make the text invalid UTF-8.
        int c = ch->c;
        if (c <= 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        out.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, c)));
      }
      out += '\n';
    }
  }
}

// The text layer of page `i`.
std::string page_layer_text(Job& job, int i) {
  fz_stext_options options{};
  options.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
  fz_stext_page* page = nullptr;
  std::string error;
  if (!mupdf_call(
          job.ctx, [&] { page = fz_new_stext_page_from_page_number(job.ctx, job.doc, i, &options); }, &error))
    throw PdfReadError("cannot read page " + std::to_string(i + 1) + ": " + error);
  std::string page_text;
  append_page_text(page, page_text);
  fz_drop_stext_page(job.ctx, page);
  return page_text;
}

// A rendered page, dropped with its context.
struct Pixmap {
  fz_context* ctx;
  fz_pixmap* pixmap = nullptr;
  ~Pixmap() { fz_drop_pixmap(ctx, pixmap); }
};

// A page image is at most this many pixels (a letter page at 200 dpi is 3.7 million): a huge
// page is rendered at a lower resolution.
constexpr double kMaxPagePixels = 40e6;

// Page `i` rendered in greyscale for recognition, or nothing when MuPDF cannot render it.
std::optional<GreyImage> render_page(Job& job, int i) {
  Pixmap rendered{job.ctx};
  fz_page* page = nullptr;
  int dpi = kRecognitionDpi;
  std::string error;
  bool ok = mupdf_call(
      job.ctx,
      [&] {
        page = fz_load_page(job.ctx, job.doc, i);
        fz_rect box = fz_bound_page(job.ctx, page);
        double square_inches = (box.x1 - box.x0) * (box.y1 - box.y0) / (72.0 * 72.0);
        if (square_inches * dpi * dpi > kMaxPagePixels)
          dpi = static_cast<int>(std::sqrt(kMaxPagePixels / square_inches));
        float scale = static_cast<float>(dpi) / 72.0f;
        rendered.pixmap = fz_new_pixmap_from_page(job.ctx, page, fz_scale(scale, scale), fz_device_gray(job.ctx), 0);
      },
      &error);
  fz_drop_page(job.ctx, page);
  if (!ok || dpi < 1) {
    sidecar_log("text recognition: page " + std::to_string(i + 1) + " cannot be rendered: " + error);
    return std::nullopt;
  }
  GreyImage image{{}, fz_pixmap_width(job.ctx, rendered.pixmap), fz_pixmap_height(job.ctx, rendered.pixmap), dpi};
  const unsigned char* samples = fz_pixmap_samples(job.ctx, rendered.pixmap);
  const std::size_t stride = static_cast<std::size_t>(fz_pixmap_stride(job.ctx, rendered.pixmap));
  image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    image.pixels.insert(image.pixels.end(), samples + stride * static_cast<std::size_t>(y),
                        samples + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(image.width));
  return image;
}

// Recognises `pages` (page indexes) on the recognition pool, rendering each a little ahead of the
// pool's work, and puts the text of each page whose reading passes needs_recognition's rule in place
// of its layer's text.
// Returns how many did.
int recognise_pages(Job& job, const std::vector<int>& pages, const RecognitionOptions& recognition,
                    std::vector<std::string>& layers) {
  const auto started = std::chrono::steady_clock::now();
  const int total = static_cast<int>(pages.size());
  const std::size_t ahead = static_cast<std::size_t>(recognition_threads()) + 1;
  int done = 0, recognised = 0;
  auto report = [&] {
    if (recognition.progress) recognition.progress(done, total);
  };
  std::deque<std::pair<int, std::future<RecognisedPage>>> running;
  auto finish_oldest = [&] {
    auto [page, result] = std::move(running.front());
    running.pop_front();
    try {
      RecognisedPage read = result.get();
      // What Tesseract makes of noise (a stray letter or two) is no better than the layer.
      if (!needs_recognition(read.text)) {
        layers[static_cast<std::size_t>(page)] = std::move(read.text);
        ++recognised;
      }
    } catch (const std::runtime_error& e) {
      sidecar_log("text recognition: page " + std::to_string(page + 1) + ": " + e.what());
    }
    ++done;
    report();
  };
  report();
  for (int page : pages) {
    if (running.size() >= ahead) finish_oldest();
    if (std::optional<GreyImage> image = render_page(job, page)) {
      running.emplace_back(page, recognise_page_async(std::move(*image)));
    } else {
      ++done;
      report();
    }
  }
  while (!running.empty()) finish_oldest();
  job.recognition_time += std::chrono::steady_clock::now() - started;
  return recognised;
}

// The text of every page and where each begins (ParsedPDF::text and page_starts), and how many
// pages were recognised.
void document_text(Job& job, int pages, LineEndHyphens hyphens, const RecognitionOptions& recognition,
                   ParsedPDF& parsed) {
  std::vector<std::string> layers;
  std::size_t layer_bytes = 0;
  for (int i = 0; i < pages; ++i) {
    layers.push_back(page_layer_text(job, i));
    layer_bytes += layers.back().size();
    job.check_limits(layer_bytes);
  }
  if (recognition.enabled && settings::ocr_enabled()) {
    std::vector<int> unusable;
    for (int i = 0; i < pages; ++i)
      if (needs_recognition(layers[static_cast<std::size_t>(i)])) unusable.push_back(i);
    if (!unusable.empty()) parsed.ocr_pages = recognise_pages(job, unusable, recognition, layers);
  }
  std::string& text = parsed.text;
  long long length = 0;  // of `text`, in code points
  for (int i = 0; i < pages; ++i) {
    if (i > 0) {
      text += '\n';
      ++length;
    }
    std::string& page_text = layers[static_cast<std::size_t>(i)];
    if (hyphens == LineEndHyphens::join) page_text = join_line_end_hyphens(page_text).text;
    parsed.page_starts.push_back(length);
    length += static_cast<long long>(text::length(page_text));
    text += page_text;
    job.check_limits(text.size());
  }
}

// ---- Information dictionary --------------------------------------------------------------------

// The text of one information value, or nothing for null, arrays and dictionaries.
std::optional<std::string> info_value_text(fz_context* ctx, pdf_obj* value) {
  const char* chars = nullptr;
  long long integer = 0;
  double real = 0;
  int kind = 0;  // 1 text, 2 integer, 3 real, 4 boolean
  bool ok = mupdf_call(ctx, [&] {
    if (pdf_is_string(ctx, value)) {
      kind = 1;
      chars = pdf_to_text_string(ctx, value);
    } else if (pdf_is_name(ctx, value)) {
      kind = 1;
      chars = pdf_to_name(ctx, value);
    } else if (pdf_is_int(ctx, value)) {
      kind = 2;
      integer = pdf_to_int64(ctx, value);
    } else if (pdf_is_real(ctx, value)) {
      kind = 3;
      real = pdf_to_real(ctx, value);
    } else if (pdf_is_bool(ctx, value)) {
      kind = 4;
      integer = pdf_to_bool(ctx, value);
    }
  });
  if (!ok) return std::nullopt;
  switch (kind) {
    case 1:
      return text::sanitize_utf8(chars ? chars : "");
    case 2:
      return std::to_string(integer);
    case 3: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%g", real);
      return std::string(buffer);
    }
    case 4:
      return std::string(integer ? "true" : "false");
    default:
      return std::nullopt;
  }
}

void append_info_entries(fz_context* ctx, pdf_document* pdf, PdfMetadata& out) {
  pdf_obj* info = nullptr;
  int count = 0;
  if (!mupdf_call(ctx, [&] {
        info = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Info));
        count = pdf_dict_len(ctx, info);
      }))
    return;
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    pdf_obj* value = nullptr;
    if (!mupdf_call(ctx, [&] {
          name = pdf_to_name(ctx, pdf_dict_get_key(ctx, info, i));
          value = pdf_dict_get_val(ctx, info, i);
        }))
      continue;
    if (!name || !*name) continue;
    auto text = info_value_text(ctx, value);
    if (!text) continue;
    std::string key = text::sanitize_utf8(name);
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    out.emplace_back(std::move(key), std::move(*text));
  }
}

// ---- XMP packet --------------------------------------------------------------------------------

bool is_description(const char* tag) {
  std::string_view t(tag ? tag : "");
  return t == "Description" || t.ends_with(":Description");
}

// XMP trees nest a few levels; deeper nesting is not metadata worth following (and would let a
// hostile packet exhaust the stack).
constexpr int kMaxXmpDepth = 32;

// The non-blank texts below `node`, trimmed and joined with "; ".
void collect_texts(fz_xml* node, std::string& out, int depth = 0) {
  if (depth > kMaxXmpDepth) return;
  for (fz_xml* child = fz_xml_down(node); child; child = fz_xml_next(child)) {
    if (fz_xml_tag(child)) {
      collect_texts(child, out, depth + 1);
      continue;
    }
    std::string piece = text::trim(text::sanitize_utf8(fz_xml_text(child) ? fz_xml_text(child) : ""));
    if (piece.empty()) continue;
    if (!out.empty()) out += "; ";
    out += piece;
  }
}

// XMP property names as "xmp:" and the local name: MuPDF's XML reader drops the namespace prefix
// of element names, so attribute names lose theirs too, for one naming of both forms.
std::string xmp_key(const char* qualified_name) {
  std::string_view name(qualified_name);
  std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return "xmp:" + text::sanitize_utf8(name);
}

// Properties of every rdf:Description: its attributes (except rdf:about and namespace
// declarations) and its child elements with their texts.
void collect_xmp_properties(fz_context* ctx, fz_xml* node, PdfMetadata& out, int depth = 0) {
  if (depth > kMaxXmpDepth) return;
  for (fz_xml* element = node; element; element = fz_xml_next(element)) {
    const char* tag = fz_xml_tag(element);
    if (!tag) continue;
    if (is_description(tag)) {
      for (int i = 0;; ++i) {
        const char* name = nullptr;
        const char* value = fz_dom_get_attribute(ctx, element, i, &name);
        if (!name) break;
        std::string_view n(name);
        if (n == "rdf:about" || n == "about" || n.starts_with("xmlns") || n.starts_with("xml:")) continue;
        out.emplace_back(xmp_key(name), text::trim(text::sanitize_utf8(value ? value : "")));
      }
      for (fz_xml* property = fz_xml_down(element); property; property = fz_xml_next(property)) {
        const char* property_tag = fz_xml_tag(property);
        if (!property_tag) continue;
        std::string value;
        collect_texts(property, value);
        out.emplace_back(xmp_key(property_tag), std::move(value));
      }
    }
    collect_xmp_properties(ctx, fz_xml_down(element), out, depth + 1);
  }
}

// Adds the XMP properties (the first of each name); a missing or unreadable packet adds none.
void append_xmp_entries(fz_context* ctx, pdf_document* pdf, PdfMetadata& out) {
  fz_buffer* packet = nullptr;
  fz_xml* xml = nullptr;
  bool ok = mupdf_call(ctx, [&] {
    pdf_obj* metadata = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Metadata");
    if (!pdf_is_stream(ctx, metadata)) return;
    packet = pdf_load_stream(ctx, metadata);
    xml = fz_parse_xml(ctx, packet, 0);
  });
  if (ok && xml) {
    PdfMetadata properties;
    collect_xmp_properties(ctx, fz_xml_root(xml), properties);
    std::set<std::string> taken;
    for (const auto& entry : out) taken.insert(entry.first);
    for (auto& entry : properties) {
      if (taken.insert(entry.first).second) out.push_back(std::move(entry));
    }
  }
  fz_drop_xml(ctx, xml);
  fz_drop_buffer(ctx, packet);
}

}  // namespace

namespace {

// Opens the document on the stream `open` gives and reads it.
template <class Open>
ParsedPDF extract_opened(Open open, LineEndHyphens hyphens, const RecognitionOptions& recognition) {
  Job job;
  ParsedPDF parsed;
  std::string error;
  int pages = 0;
  int locked = 0;
  bool opened = mupdf_call(
      job.ctx,
      [&] {
        job.stream = open(job.ctx);
        job.doc = fz_open_document_with_stream(job.ctx, "application/pdf", job.stream);
        locked = fz_needs_password(job.ctx, job.doc);
        if (!locked) pages = fz_count_pages(job.ctx, job.doc);
      },
      &error);
  if (!opened) throw PdfOpenError(text::sanitize_utf8(error));
  if (locked) throw PdfOpenError("document is encrypted and needs a password");
  // A damaged file can "open" after repair with no pages at all.
  if (pages <= 0) throw PdfOpenError("document has no pages");
  // The count is the page tree's own (MuPDF reads it, not the tree): a small file may name one page
  // millions of times, and is refused before any page is read.
  if (const int most = settings::pdf_max_pages(); pages > most)
    throw PdfTooLargeError("PDF has " + std::to_string(pages) + " pages, more than the " + std::to_string(most) +
                           " a document may have.");

  parsed.pages = pages;
  document_text(job, pages, hyphens, recognition, parsed);
  pdf_document* pdf = pdf_specifics(job.ctx, job.doc);
  if (pdf) {
    append_info_entries(job.ctx, pdf, parsed.metadata);
    append_xmp_entries(job.ctx, pdf, parsed.metadata);
  }
  return parsed;
}

}  // namespace

ParsedPDF extract_pdf(std::string_view bytes, const RecognitionOptions& recognition) {
  return extract_opened(
      [bytes](fz_context* ctx) {
        return fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      },
      LineEndHyphens::join, recognition);
}

ParsedPDF extract_pdf_file(const std::string& path, LineEndHyphens hyphens, const RecognitionOptions& recognition) {
  return extract_opened([&path](fz_context* ctx) { return fz_open_file(ctx, path.c_str()); }, hyphens, recognition);
}

}  // namespace carrel

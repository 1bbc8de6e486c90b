// Scanned PDFs on MuPDF. A failure longjmps out of fz_try: the handles live outside it and are
// dropped in fz_always.
#include "scan_fixtures.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

#include <stdexcept>

namespace carrel::testing {
namespace {

// Opens `bytes` as a PDF through a memory stream. fz_open_memory reads the string's buffer in
// place, so the string must outlive the returned document; here the callers' strings do. The
// stream handle taken here is dropped in fz_always on success and on failure alike.
fz_document* open_pdf(fz_context* ctx, const std::string& bytes) {
  fz_stream* stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  fz_document* doc = nullptr;
  // fz_var keeps `doc`'s value valid across the longjmp that fz_try uses, since it is assigned
  // inside the try block and read after it.
  fz_var(doc);
  fz_try(ctx) { doc = fz_open_document_with_stream(ctx, "application/pdf", stream); }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  // Rethrowing after fz_always has run lets the caller's fz_try see the failure once the stream is
  // released.
  fz_catch(ctx) { fz_rethrow(ctx); }
  return doc;
}

// Writes page `i` of `doc` into `writer` as `kind` says.
void write_page(fz_context* ctx, fz_document_writer* writer, fz_document* doc, fz_document* hidden, int i,
                ScanPage kind, int dpi) {
  // The page is loaded before fz_try, so a failure here leaves nothing for fz_always to drop and
  // goes straight to the caller.
  fz_page* page = fz_load_page(ctx, doc, i);
  fz_page* under = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_image* image = nullptr;
  fz_var(under);
  fz_var(pixmap);
  fz_var(image);
  fz_try(ctx) {
    // One box serves twice: it sets the size of the written page and the place where the rendered
    // image is laid.
    fz_rect box = fz_bound_page(ctx, page);
    fz_device* device = fz_begin_page(ctx, writer, box);
    // `text` replays the page's own content, so its text layer is written unchanged.
    if (kind == ScanPage::text) {
      fz_run_page(ctx, page, device, fz_identity, nullptr);
    } else {
      if (kind == ScanPage::image_over_text) {
        // Drawing the hidden page first puts its text beneath the image. `hidden` must be an open
        // document with a page `i`, or loading throws and the whole PDF fails.
        under = fz_load_page(ctx, hidden, i);
        fz_run_page(ctx, under, device, fz_identity, nullptr);
      }
      // Rendering is in points (72 per inch), so the scale is dpi/72. For example, 200 dpi gives
      // about 2.78, and a 612×792 page becomes about 1700×2200 grey pixels.
      const float scale = static_cast<float>(dpi) / 72.0f;
      // Grey with no alpha channel: the last argument 0 asks for no alpha.
      pixmap = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale), fz_device_gray(ctx), 0);
      image = fz_new_image_from_pixmap(ctx, pixmap, nullptr);
      // An image fills the unit square, so this matrix stretches it to the box's width and height
      // and moves it to the box's corner, covering the whole page at full opacity.
      fz_fill_image(ctx, device, image, fz_make_matrix(box.x1 - box.x0, 0, 0, box.y1 - box.y0, box.x0, box.y0), 1,
                    fz_default_color_params);
    }
    fz_end_page(ctx, writer);
  }
  // Any handle still null was never created; MuPDF's drop functions accept null, so every path can
  // reach the same cleanup.
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, under);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Runs `body(ctx, writer)` on a PDF writer and returns the PDF written.
template <class Body>
std::string write_pdf(Body body) {
  // Each PDF gets a context of its own with the default allocator and no locks, and that context
  // is dropped before returning.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw std::runtime_error("cannot create a MuPDF context");
  // Without the handlers, fz_open_document_with_stream in open_pdf could not open
  // "application/pdf".
  fz_register_document_handlers(ctx);
  fz_buffer* buffer = nullptr;
  fz_document_writer* writer = nullptr;
  std::string out;
  bool failed = false;
  fz_var(buffer);
  fz_var(writer);
  fz_try(ctx) {
    // The buffer starts at 64 KiB (1 << 16) and grows as the writer needs.
    buffer = fz_new_buffer(ctx, 1 << 16);
    writer = fz_new_pdf_writer_with_output(ctx, fz_new_output_with_buffer(ctx, buffer), "compress");
    body(ctx, writer);
    // Closing finishes the file, so the buffer is read only afterwards.
    fz_close_document_writer(ctx, writer);
    unsigned char* data = nullptr;
    std::size_t size = fz_buffer_storage(ctx, buffer, &data);
    out.assign(reinterpret_cast<const char*>(data), size);
  }
  fz_always(ctx) {
    fz_drop_document_writer(ctx, writer);
    fz_drop_buffer(ctx, buffer);
  }
  // Any MuPDF failure, including those rethrown from the body, ends here. It is turned into a C++
  // exception only after fz_drop_context, so the context is released first.
  fz_catch(ctx) { failed = true; }
  fz_drop_context(ctx);
  if (failed) throw std::runtime_error("cannot write the PDF");
  return out;
}

}  // namespace

std::string drawn_pdf(const std::vector<std::string>& lines, float size) {
  return write_pdf([&](fz_context* ctx, fz_document_writer* writer) {
    // The font is created before fz_try, so fz_always drops it only when it exists.
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    fz_text* text = nullptr;
    fz_var(text);
    fz_try(ctx) {
      text = fz_new_text(ctx);
      // The first baseline is one line size below the 72 pt margin; each next line is 1.6 × size
      // lower. At 18 pt the baselines fall at 90, 118.8, 147.6 and so on.
      float y = 72 + size;
      for (const std::string& line : lines) {
        // MuPDF page space runs y downwards, so the glyph matrix flips y to keep the glyphs
        // upright; e and f place the line's start.
        fz_matrix trm = fz_scale(size, -size);
        trm.e = 72;
        trm.f = y;
        // The UTF-8 string is laid out left to right in horizontal writing mode, and each line
        // goes into the same text object.
        fz_show_string(ctx, text, font, trm, line.c_str(), 0, 0, FZ_BIDI_LTR, FZ_LANG_UNSET);
        y += size * 1.6f;
      }
      // A US Letter page, 612 × 792 points.
      fz_device* device = fz_begin_page(ctx, writer, fz_make_rect(0, 0, 612, 792));
      // Grey 0 is black.
      const float black = 0;
      fz_fill_text(ctx, device, text, fz_identity, fz_device_gray(ctx), &black, 1, fz_default_color_params);
      fz_end_page(ctx, writer);
    }
    fz_always(ctx) {
      fz_drop_text(ctx, text);
      fz_drop_font(ctx, font);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
}

std::string scan_pdf(const std::string& source, const std::vector<ScanPage>& kinds, const std::string& hidden,
                     int dpi) {
  return write_pdf([&](fz_context* ctx, fz_document_writer* writer) {
    fz_document* doc = nullptr;
    fz_document* under = nullptr;
    fz_var(doc);
    fz_var(under);
    fz_try(ctx) {
      doc = open_pdf(ctx, source);
      // An empty `hidden` leaves `under` null, so no page may then ask for image_over_text.
      if (!hidden.empty()) under = open_pdf(ctx, hidden);
      const int pages = fz_count_pages(ctx, doc);
      for (int i = 0; i < pages; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        // Pages past the end of `kinds` become `image`. For example, kinds {text} on three pages
        // gives text, image, image.
        write_page(ctx, writer, doc, under, i, k < kinds.size() ? kinds[k] : ScanPage::image, dpi);
      }
    }
    fz_always(ctx) {
      fz_drop_document(ctx, under);
      fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
}

}  // namespace carrel::testing

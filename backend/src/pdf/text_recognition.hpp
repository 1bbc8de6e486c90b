// Text recognition (Tesseract) of page images, and the rule that says which pages need it.
//
// Tesseract is loaded at the first recognition (libtesseract.so.5, opened then rather than linked),
// after OMP_THREAD_LIMIT=1 is set in the process environment unless it was given: its OpenMP
// runtime reads the limit once, as it is loaded, and one thread per page read pages in parallel
// several times faster than OpenMP's own threads on a small machine.
//
// Languages: a page is read in English; when that reading shows script it cannot read (many words
// read as runs of capitals it is unsure of, shows_unread_script) and CJK data is installed, it is
// read again in English with Traditional and Simplified Chinese, and that reading is kept when it
// holds CJK characters. CARREL_OCR_LANGUAGES names one set every page is read with instead. Each
// reading has a time limit per page (settings::ocr_page_seconds, read as the page starts).
//
// Thread-safety: every function may be called from any thread. Each thread keeps its own Tesseract
// engines (one per language set); recognise_page_async runs pages on a pool of its own, one thread
// per core (at most kMaxRecognitionThreads), never on the caller's threads.
//
// Failures: RecognitionError when Tesseract or the language data cannot be loaded, the image is
// empty or Tesseract fails; RecognitionTimeout when the page takes longer than its limit.
#pragma once

#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace carrel {

struct RecognitionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RecognitionTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxRecognitionThreads = 2;

// A greyscale page image: one byte a pixel, rows of `width` bytes one after the other.
struct GreyImage {
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
  int dpi = 0;
};

struct RecognisedPage {
  // Text lines top to bottom, each ended by a line feed, blank lines left out; spaces Tesseract
  // puts between two CJK characters are removed.
  std::string text;
  std::string languages;  // the language set whose reading was kept ("eng", "eng+chi_tra+chi_sim")
};

// Whether a page whose text layer reads `page_text` needs recognition: the text is blank, or at
// least a tenth of its characters are U+FFFD or private-use characters, or at least half of its
// tokens are unsound (a token, a run of non-space characters, is sound when it is a word of two or
// more letters, letters making up at least half of it, a number, or holds CJK characters; one
// letter alone, symbols alone and anything with U+FFFD are unsound). Fewer than 4 tokens that are
// all unsound counts too (a page number or a stray mark on an image page).
bool needs_recognition(std::string_view page_text);

// A word of a reading and Tesseract's confidence in it (0 to 100).
struct ReadWord {
  std::string text;
  float confidence = 0;
};

// Whether an English reading of a page, `words`, shows script English cannot read: at least 3 of
// its words, and at least a twentieth of them, are runs of capitals read with little confidence
// (three letters or more, none in lower case, confidence under 60). The English model reads a line
// of Chinese characters so ("BRED", "MRRMOARSEMIR"); the noise of figures (photographs, charts)
// also gives words it is unsure of, but short ones, punctuation and lower case, so English pages
// with figures are not read again.
bool shows_unread_script(const std::vector<ReadWord>& words);

// Reads the page on the calling thread.
RecognisedPage recognise_page(const GreyImage& image);
// Reads the page on the recognition pool; the future holds its result or its failure.
std::future<RecognisedPage> recognise_page_async(GreyImage image);
// How many pages the pool reads at once.
int recognition_threads();

}  // namespace carrel

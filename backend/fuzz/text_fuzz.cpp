// Fuzz target: the text utilities, HTML character references and DOI routines on arbitrary bytes.
// The input is taken whole as text, split in two for the functions of two texts, read as code
// points for the encoder, and parsed as JSON for the Crossref work readers (Crossref replies are
// outside data). None of these may throw except where their contract says so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doi.hpp"
#include "fuzz_check.hpp"
#include "html_entities.hpp"
#include "text.hpp"
#include "title_matching.hpp"

namespace {

using namespace carrel;
using fuzz::require;

void fuzz_text(std::string_view bytes) {
  std::string clean = text::sanitize_utf8(bytes);
  require(text::is_valid_utf8(clean), "sanitize_utf8 gives valid UTF-8");
  require(text::is_valid_utf8(bytes) == (clean == bytes), "is_valid_utf8 agrees with sanitize_utf8");
  std::u32string points = text::to_u32(bytes);
  require(points.size() == text::length(bytes), "length counts the code points of to_u32");
  require(text::to_utf8(points) == clean, "to_utf8(to_u32) is sanitize_utf8");
  std::size_t half = points.size() / 2;
  require(text::slice(bytes, 0, half) + text::slice(bytes, half) == clean, "two slices make the whole");
  for (char32_t c : points) {
    text::is_white_space(c);
    text::is_other(c);
    text::is_punctuation(c);
    text::is_nonspacing_mark(c);
    text::is_space(c);
    int digit = text::decimal_digit_value(c);
    require(digit >= -1 && digit <= 9, "decimal_digit_value is -1..9");
  }
  text::lower(bytes);
  text::upper(bytes);
  text::nfkd(bytes);
  text::nfd(bytes);
  text::lower_each(bytes);
  text::trim(bytes);
  text::trim_ascii(bytes);
  text::is_blank(bytes);
  text::squash_whitespace(bytes);
}

// Four bytes at a time as raw code points, surrogates and values past U+10FFFF included.
void fuzz_code_points(std::string_view bytes) {
  std::u32string points;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    char32_t c = 0;
    for (std::size_t k = 0; k < 4; ++k) c = (c << 8) | static_cast<unsigned char>(bytes[i + k]);
    points.push_back(c);
  }
  require(text::is_valid_utf8(text::to_utf8(points)), "to_utf8 of any code points is valid UTF-8");
}

void fuzz_doi(std::string_view bytes) {
  normalize_doi(bytes);
  front_matter(bytes);
  extract_doi_from_text(bytes);
  extract_doi_from_text(bytes, true);
  std::string_view first = bytes.substr(0, bytes.size() / 2);
  std::string_view second = bytes.substr(bytes.size() / 2);
  extract_doi_from_pdf_metadata({{std::string(first), std::string(second)}, {"doi", std::string(bytes)}});
  double ratio = gestalt_ratio(first, second);
  require(ratio >= 0.0 && ratio <= 1.0, "gestalt_ratio is 0..1");
  double similarity = title_similarity(first, second);
  require(similarity >= 0.0 && similarity <= 1.0, "title_similarity is 0..1");
  decode_html_references(bytes);
}

void fuzz_crossref_work(std::string_view bytes) {
  CrossrefWork work = CrossrefWork::parse(bytes, nullptr, false);
  if (work.is_discarded()) return;
  crossref_work_year(work);
  merge_crossref_work_metadata({.doi = "10.1000/x"}, work);
  try {
    merge_crossref_work_metadata(information_card_from_json(work), work);  // the work read as a card
  } catch (const InformationCardError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz_text(bytes);
  fuzz_code_points(bytes);
  fuzz_doi(bytes);
  fuzz_crossref_work(bytes);
  return 0;
}

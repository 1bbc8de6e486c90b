// Page 1 of a PDF as rows of text with their type size, and the title and byline chosen from them.
//
// MuPDF reports errors by longjmp: the guarded region below only calls MuPDF and stores plain
// pointers; the rows are built from the structured text afterwards.
#include "front_matter.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <cmath>
#include <map>

#include "text.hpp"

namespace carrel {
namespace {

void ignore_message(void*, const char*) {}

// A private MuPDF context with the PDF's first page as structured text (null when unreadable).
class FirstPage {
 public:
  explicit FirstPage(const std::string& path) {
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx_) return;
    fz_set_warning_callback(ctx_, ignore_message, nullptr);
    fz_set_error_callback(ctx_, ignore_message, nullptr);
    fz_stext_options options{};
    options.flags = FZ_STEXT_MEDIABOX_CLIP;  // ligatures expanded: titles are compared by words
    const char* file = path.c_str();
    fz_try(ctx_) {
      fz_register_document_handlers(ctx_);
      stream_ = fz_open_file(ctx_, file);
      doc_ = fz_open_document_with_stream(ctx_, "application/pdf", stream_);
      if (!fz_needs_password(ctx_, doc_) && fz_count_pages(ctx_, doc_) > 0)
        page_ = fz_new_stext_page_from_page_number(ctx_, doc_, 0, &options);
    }
    fz_catch(ctx_) { page_ = nullptr; }
  }
  ~FirstPage() {
    if (!ctx_) return;
    fz_drop_stext_page(ctx_, page_);
    fz_drop_document(ctx_, doc_);
    fz_drop_stream(ctx_, stream_);
    fz_drop_context(ctx_);
  }
  FirstPage(const FirstPage&) = delete;
  FirstPage& operator=(const FirstPage&) = delete;

  const fz_stext_page* page() const { return page_; }

 private:
  fz_context* ctx_ = nullptr;
  fz_stream* stream_ = nullptr;
  fz_document* doc_ = nullptr;
  fz_stext_page* page_ = nullptr;
};

// One printed line: MuPDF's lines on one baseline, left to right, joined.
struct Row {
  std::string text;
  float size = 0;  // the type size most of its characters have
  float top = 0, baseline = 0, right = 0;
  std::size_t letters = 0;
};

bool is_letter_code(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0; }

Row read_line(const fz_stext_line* line) {
  Row row;
  std::map<int, std::size_t> sizes;  // tenths of a point -> characters
  char utf8[8];
  for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
    int c = ch->c;
    if (c <= 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    row.text.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, c)));
    if (c == ' ') continue;
    ++sizes[static_cast<int>(std::lround(ch->size * 10))];
    if (is_letter_code(c)) ++row.letters;
  }
  auto most = std::max_element(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.second < b.second; });
  if (most != sizes.end()) row.size = static_cast<float>(most->first) / 10;
  row.top = line->bbox.y0;
  row.right = line->bbox.x1;
  row.baseline = line->first_char ? line->first_char->origin.y : line->bbox.y1;
  return row;
}

// The horizontal text lines of the page in MuPDF's order, pieces on one baseline merged.
std::vector<Row> page_rows(const fz_stext_page* page) {
  std::vector<Row> rows;
  for (const fz_stext_block* block = page->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      if (line->wmode != 0 || std::fabs(line->dir.y) > 0.1f || !line->first_char) continue;
      Row row = read_line(line);
      if (!rows.empty()) {
        Row& last = rows.back();
        float size = std::max(last.size, row.size);
        if (std::fabs(last.baseline - row.baseline) < 0.3f * size && line->bbox.x0 >= last.right - 1) {
          last.text += ' ' + row.text;
          last.letters += row.letters;
          last.size = last.letters >= 2 * row.letters ? last.size : std::max(last.size, row.size);
          last.top = std::min(last.top, row.top);
          last.right = row.right;
          continue;
        }
      }
      rows.push_back(std::move(row));
    }
  }
  for (Row& row : rows) row.text = text::squash_whitespace(row.text);
  return rows;
}

// A line that opens the body of the front matter rather than naming authors.
bool opens_body(const std::string& line) {
  static const text::Regex kHeading(
      R"(^(?:abstract|background|summary|introduction|key\s*words|objectives?|purpose|methods|article info)\b)",
      text::Regex::kCaseInsensitive);
  return kHeading.search(line);
}

// A line that names the kind of article ("Research Article", "Case Report") above its title.
bool article_kind(const std::string& line) {
  static const text::Regex kKind(
      R"(^(?:original |clinical |research |review |brief |short )?(?:article|research|report|case report|study|study protocol|communication|review|editorial|commentary|letter)$)",
      text::Regex::kCaseInsensitive);
  return kKind.search(text::trim(line));
}

void append_title_line(std::string& title, const std::string& line) {
  if (title.empty())
    title = line;
  else if (title.ends_with('-'))
    title += line;
  else
    title += ' ' + line;
}

}  // namespace

FrontMatter read_front_matter(const std::string& path) {
  FirstPage first(path);
  FrontMatter front;
  if (!first.page()) return front;
  const std::vector<Row> rows = page_rows(first.page());
  for (const Row& row : rows) front.first_page += row.text + '\n';

  const fz_rect box = first.page()->mediabox;
  const float limit = box.y0 + static_cast<float>(kFrontMatterTitleArea) * (box.y1 - box.y0);
  auto candidate = [&](const Row& row) { return row.top < limit && row.letters >= 4; };
  float largest = 0;
  for (const Row& row : rows)
    if (candidate(row)) largest = std::max(largest, row.size);
  auto title_sized = [&](const Row& row) { return row.size >= 0.9f * largest; };
  // A title stands out from the type around it: a page set in one size has none.
  if (std::ranges::all_of(rows, [&](const Row& row) { return row.letters < 4 || title_sized(row); })) return front;
  auto start =
      std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return candidate(row) && title_sized(row); });
  if (start == rows.end()) return front;

  auto next = start;
  for (; next != rows.end() && title_sized(*next); ++next) {
    // A line far below the previous one starts something else.
    if (next != start && next->top - std::prev(next)->baseline > 1.5f * largest) break;
    if (front.title.empty() && article_kind(next->text)) continue;
    append_title_line(front.title, next->text);
  }
  for (; next != rows.end() && front.byline.size() < kFrontMatterBylineLines; ++next) {
    if (opens_body(next->text) || title_sized(*next)) break;
    if (next->letters > 0) front.byline.push_back(next->text);
  }
  return front;
}

}  // namespace carrel

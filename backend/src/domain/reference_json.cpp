// JSON written straight to text: strings and reference records.
#include "reference_json.hpp"

#include "text.hpp"

namespace carrel {

void append_json_string(std::string& out, std::string_view utf8) {
  // One pass: plain bytes are copied in runs, control characters and quotes escaped, and
  // multi-byte sequences checked; text with an invalid sequence is written again sanitised.
  static const char* hex = "0123456789abcdef";
  // Where this literal starts, so that an invalid sequence found partway through can discard
  // everything this call has written.
  std::size_t mark = out.size();
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      // Sequence length is read from the lead byte: F0 and above means four bytes, E0 to EF three,
      // and any other byte from 80 two; a stray continuation byte is therefore judged as the start
      // of a two-byte sequence.
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      if (!text::is_valid_utf8(utf8.substr(i, extra + 1))) {
        out.resize(mark);
        // Writes the whole input again, after sanitize_utf8, from the position where this call
        // began.
        append_json_string(out, text::sanitize_utf8(utf8));
        return;
      }
      // The continuation bytes stay in the pending run and are copied along with it.
      i += extra;
      continue;
    }
    // Printable ASCII other than the quote and the backslash, DEL included, stays in the run.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run up to this byte; the next run starts just after it.
    out.append(utf8, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  // Flushes the last run; for text with nothing to escape this single append copies all of it.
  out.append(utf8, run, utf8.size() - run);
  out += '"';
}

namespace {

void append_string_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

void append_notices(std::string& out, const std::vector<Notice>& notices) {
  out += '[';
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (i) out += ',';
    // Every key is always written, and an unknown date is written as "" rather than dropped.
    out += "{\"kind\":";
    append_json_string(out, notices[i].kind);
    out += ",\"doi\":";
    append_json_string(out, notices[i].doi);
    out += ",\"date\":";
    append_json_string(out, notices[i].date);
    out += '}';
  }
  out += ']';
}

nlohmann::ordered_json notices_json(const std::vector<Notice>& notices) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Notice& n : notices) out.push_back({{"kind", n.kind}, {"doi", n.doi}, {"date", n.date}});
  return out;
}

void append_reference_summary(std::string& out, const ReferenceRecord& r) {
  auto text_field = [&](const char* key, const std::string& value) {
    out += key;
    append_json_string(out, value);
  };
  // Fields are written in this fixed order; edited_fields and file_sha256 are not written.
  text_field("{\"id\":", r.id);
  text_field(",\"title\":", r.title);
  out += ",\"authors\":";
  append_string_list(out, r.authors);
  out += ",\"year\":";
  // An absent year is written as JSON null, not 0.
  out += r.year ? std::to_string(*r.year) : "null";
  text_field(",\"journal\":", r.journal);
  text_field(",\"doi\":", r.doi);
  text_field(",\"volume\":", r.volume);
  text_field(",\"issue\":", r.issue);
  text_field(",\"pages\":", r.pages);
  text_field(",\"abstract\":", r.abstract);
  out += ",\"keywords\":";
  append_string_list(out, r.keywords);
  text_field(",\"study_type\":", r.study_type);
  text_field(",\"study_type_category\":", r.study_type_category);
  out += ",\"key_findings\":";
  append_string_list(out, r.key_findings);
  text_field(",\"pdf_path\":", r.pdf_path);
  text_field(",\"fulltext_path\":", r.fulltext_path);
  text_field(",\"created_at\":", r.created_at);
  out += ",\"chunks_count\":" + std::to_string(r.chunks_count);
  text_field(",\"card_source\":", r.card_source);
  out += r.card_pending ? ",\"card_pending\":true" : ",\"card_pending\":false";
  out += ",\"ocr_pages\":" + std::to_string(r.ocr_pages);
  out += ",\"notices\":";
  append_notices(out, r.notices);
  out += '}';
}

std::string reference_list_body(const std::vector<ReferenceRecord>& records) {
  std::size_t estimate = 2;
  // A size guess: 2 for the brackets, then for each record 400 plus the title, the abstract and
  // twice the pdf_path. One record with a 100-byte title, a 1,500-byte abstract and a 50-byte path
  // gives 2,102, and an eighth more is reserved, 2,364 in all.
  for (const auto& r : records) estimate += 400 + r.title.size() + r.abstract.size() + r.pdf_path.size() * 2;
  std::string out;
  out.reserve(estimate + estimate / 8);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_reference_summary(out, records[i]);
  }
  out += ']';
  return out;
}

nlohmann::ordered_json reference_summary_json(const ReferenceRecord& r) {
  std::string body;
  append_reference_summary(body, r);
  // Parses the text form back, so the value holds exactly the fields and order of the listed text.
  return nlohmann::ordered_json::parse(body);
}

}  // namespace carrel

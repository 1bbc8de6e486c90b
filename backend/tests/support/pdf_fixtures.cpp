// A minimal PDF writer for test fixtures.
#include "pdf_fixtures.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "text.hpp"

namespace carrel::testing {
namespace {

// Upper-case hex, two digits per byte with the high nibble first: "\x0A\xFF" gives "0AFF".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Starts with the byte-order mark FE FF. A code point above U+FFFF becomes a surrogate pair:
// U+1F600 minus 0x10000 is 0xF600, giving high unit 0xD800+0x3D = D83D and low unit 0xDC00+0x200 =
// DE00.
std::string utf16be(const std::string& utf8) {
  std::string out = "\xFE\xFF";
  for (char32_t c : text::to_u32(utf8)) {
    auto unit = [&](unsigned u) {
      out += static_cast<char>(u >> 8);
      out += static_cast<char>(u & 0xFF);
    };
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Puts a backslash before each parenthesis and backslash, so "a(b)" becomes "a\(b\)"; all other
// bytes pass through unchanged.
std::string escape_literal(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// ---- RC4 encryption (standard security handler, revision 2, 40-bit key) ------------------------

const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                    0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                    0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Cuts the password to 32 bytes, then fills it up to exactly 32 from kPadding; an empty password
// yields the whole table.
std::string padded(const std::string& password) {
  std::string out = password.substr(0, 32);
  out.append(reinterpret_cast<const char*>(kPadding), 32 - out.size());
  return out;
}

// Returns the raw 16-byte digest, not hex.
std::string md5(const std::string& data) {
  fz_md5 state;
  fz_md5_init(&state);
  fz_md5_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char digest[16];
  fz_md5_final(&state, digest);
  return std::string(reinterpret_cast<char*>(digest), 16);
}

// RC4 is its own inverse, so this one call both encrypts and decrypts; the output is as long as
// the input.
std::string rc4(const std::string& key, const std::string& data) {
  fz_arc4 state;
  fz_arc4_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  std::string out(data.size(), '\0');
  fz_arc4_encrypt(&state, reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

struct Encryption {
  std::string key;  // 5 bytes
  std::string owner_entry, user_entry;
  int permissions = -44;

  // The owner entry has to be computed first, because the file key hashes it together with the
  // padded user password, the permissions and the file id. Only the first 5 bytes of that digest
  // are kept, giving a 40-bit key.
  Encryption(const std::string& user, const std::string& owner, const std::string& file_id) {
    owner_entry = rc4(md5(padded(owner)).substr(0, 5), padded(user));
    std::string p(4, '\0');
    // Permissions are hashed as four little-endian bytes of their two's-complement value.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((static_cast<unsigned>(permissions) >> (8 * i)) & 0xFF);
    key = md5(padded(user) + owner_entry + p + file_id).substr(0, 5);
    user_entry = rc4(key, std::string(reinterpret_cast<const char*>(kPadding), 32));
  }
  // Per-object key: the 5-byte file key, plus the low three bytes of the object number
  // little-endian, plus two zero generation bytes, hashed and cut to 10 bytes. For example, object
  // 300 (0x12C) appends 2C 01 00 00 00.
  std::string object_key(int number) const {
    std::string k = key;
    k += static_cast<char>(number & 0xFF);
    k += static_cast<char>((number >> 8) & 0xFF);
    k += static_cast<char>((number >> 16) & 0xFF);
    k += std::string(2, '\0');  // generation 0
    return md5(k).substr(0, 10);
  }
};

// ---- Document assembly -------------------------------------------------------------------------

class Writer {
 public:
  explicit Writer(const Encryption* encryption) : encryption_(encryption) {}

  // Object numbers start at 1 and run without gaps; count_ later sets the size of the
  // cross-reference table.
  int reserve() { return ++count_; }
  void object(int number, const std::string& body) { objects_[number] = body; }
  void stream(int number, const std::string& dictionary, const std::string& data) {
    // Only the stream data is encrypted, with its own object's key; the dictionary stays plain.
    // /Length is measured after encryption, and RC4 keeps the length the same.
    std::string bytes = encryption_ ? rc4(encryption_->object_key(number), data) : data;
    objects_[number] =
        "<< " + dictionary + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes + "\nendstream";
  }
  // A string object written for object `number` (encrypted when the document is).
  std::string string_for(int number, const std::string& bytes) const {
    // Written as a hex string, so encrypted bytes need no escaping.
    return "<" + hex(encryption_ ? rc4(encryption_->object_key(number), bytes) : bytes) + ">";
  }

  std::string finish(int root, int info, int encrypt, const std::string& file_id) const {
    // The second line is a comment of high bytes, which marks the file as binary to readers.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets(static_cast<std::size_t>(count_) + 1, 0);
    // The std::map gives objects in ascending number order; offsets records the byte position
    // where each "N 0 obj" starts.
    for (const auto& [number, body] : objects_) {
      offsets[static_cast<std::size_t>(number)] = out.size();
      out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::size_t xref = out.size();
    // One cross-reference section starting at object 0, whose entry heads the free list. Each
    // entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n", then space and
    // newline.
    out += "xref\n0 " + std::to_string(count_ + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (int i = 1; i <= count_; ++i) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[static_cast<std::size_t>(i)]);
      out += line;
    }
    // /Info and /Encrypt are left out when their number is 0. The /ID repeats file_id, which is
    // the same value hashed into the encryption key, so a reader derives the same key.
    out += "trailer\n<< /Size " + std::to_string(count_ + 1) + " /Root " + std::to_string(root) + " 0 R";
    if (info) out += " /Info " + std::to_string(info) + " 0 R";
    if (encrypt) out += " /Encrypt " + std::to_string(encrypt) + " 0 R";
    out += " /ID [<" + hex(file_id) + "> <" + hex(file_id) + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  // Borrowed; null means the document is written unencrypted.
  const Encryption* encryption_;
  int count_ = 0;
  std::map<int, std::string> objects_;
};

// Splits a line into runs of ASCII and of other characters.
std::vector<std::pair<bool, std::u32string>> runs(const std::string& line) {
  // For example, "abc漢字d" gives (true, "abc"), (false, "漢字"), (true, "d").
  std::vector<std::pair<bool, std::u32string>> out;
  for (char32_t c : text::to_u32(line)) {
    bool ascii = c < 0x80;
    if (out.empty() || out.back().first != ascii) out.push_back({ascii, {}});
    out.back().second += c;
  }
  return out;
}

std::string page_content(const PdfPage& page) {
  // A scanned page only draws the image, scaled to 450 by 600 points at (72, 120), and has no
  // text.
  if (page.scanned) return "q 450 0 0 600 72 120 cm /Im1 Do Q\n";
  std::string out;
  double y = 760;
  for (std::size_t i = 0; i < page.lines.size(); ++i) {
    const std::string size = std::to_string(i < page.sizes.size() ? page.sizes[i] : 10.0);
    // Each line opens its own text object at an absolute position, so runs within a line follow
    // each other. The baseline y is cut to an integer.
    out += "BT 72 " + std::to_string(static_cast<int>(y)) + " Td ";
    for (const auto& [ascii, run] : runs(page.lines[i])) {
      if (ascii) {
        out += "/F1 " + size + " Tf (" + escape_literal(text::to_utf8(run)) + ") Tj ";
      } else {
        // Non-ASCII runs are written as two-byte codes equal to each code point's low 16 bits;
        // Identity-H and the ToUnicode map turn them back into the same characters.
        std::string codes;
        for (char32_t c : run) {
          codes += static_cast<char>((c >> 8) & 0xFF);
          codes += static_cast<char>(c & 0xFF);
        }
        out += "/F2 " + size + " Tf <" + hex(codes) + "> Tj ";
      }
    }
    out += "ET\n";
    // Line step is max(14, 1.4 × size): size 10 gives 14, and size 20 gives 28.
    y -= std::max(14.0, 1.4 * (i < page.sizes.size() ? page.sizes[i] : 10.0));
  }
  return out;
}

// Maps each used code to the same Unicode value, in bfchar blocks of at most 100 entries: 250
// codes give blocks of 100, 100 and 50. An empty set gives no blocks.
std::string to_unicode_cmap(const std::set<char32_t>& used) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<char32_t> codes(used.begin(), used.end());
  for (std::size_t i = 0; i < codes.size(); i += 100) {
    std::size_t n = std::min<std::size_t>(100, codes.size() - i);
    out += std::to_string(n) + " beginbfchar\n";
    for (std::size_t j = i; j < i + n; ++j) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "<%04X> <%04X>\n", static_cast<unsigned>(codes[j]),
                    static_cast<unsigned>(codes[j]));
      out += entry;
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace

std::string make_pdf(const PdfLayout& layout) {
  if (layout.pages.empty()) throw std::invalid_argument("a PDF needs at least one page");
  // The file id depends only on the page count and the first line, so the same layout always gives
  // the same bytes, ciphertext included.
  const std::string file_id = md5("carrel-fixture:" + std::to_string(layout.pages.size()) +
                                  (layout.pages[0].lines.empty() ? "" : layout.pages[0].lines[0]));
  std::unique_ptr<Encryption> encryption;
  if (layout.lock == PdfLock::owner_only) encryption = std::make_unique<Encryption>("", "owner", file_id);
  if (layout.lock == PdfLock::user_password) encryption = std::make_unique<Encryption>("secret", "owner", file_id);

  Writer w(encryption.get());
  // With no info, XMP or lock, these take numbers 1 to 8 and the first page becomes object 9, with
  // content 10; optional objects come next, then two numbers per page.
  int catalog = w.reserve(), pages = w.reserve(), helvetica = w.reserve(), type0 = w.reserve(), cid_font = w.reserve(),
      to_unicode = w.reserve(), descriptor = w.reserve(), image = w.reserve();
  int info = layout.info.empty() ? 0 : w.reserve();
  int metadata = layout.xmp.empty() ? 0 : w.reserve();
  int encrypt = encryption ? w.reserve() : 0;

  // Collects every non-ASCII character in the Basic Multilingual Plane, including those in the
  // ignored lines of scanned pages.
  std::set<char32_t> used;
  for (const PdfPage& page : layout.pages)
    for (const std::string& line : page.lines)
      for (char32_t c : text::to_u32(line))
        if (c >= 0x80 && c < 0x10000) used.insert(c);

  std::string kids;
  for (const PdfPage& page : layout.pages) {
    int page_object = w.reserve(), content = w.reserve();
    kids += std::to_string(page_object) + " 0 R ";
    // Every page shares A4 media (595 × 842 points) and the same resources, so text pages also
    // reference the image.
    w.object(page_object, "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 595 842]" +
                              " /Resources << /Font << /F1 " + std::to_string(helvetica) + " 0 R /F2 " +
                              std::to_string(type0) + " 0 R >> /XObject << /Im1 " + std::to_string(image) +
                              " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
    w.stream(content, "", page_content(page));
  }
  w.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R" +
                        (metadata ? " /Metadata " + std::to_string(metadata) + " 0 R" : "") + " >>");
  w.object(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(layout.pages.size()) + " >>");
  w.object(helvetica, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.object(type0, "<< /Type /Font /Subtype /Type0 /BaseFont /CarrelCJK /Encoding /Identity-H /DescendantFonts [" +
                      std::to_string(cid_font) + " 0 R] /ToUnicode " + std::to_string(to_unicode) + " 0 R >>");
  // Registry and Ordering go through string_for because strings inside objects must be encrypted
  // in an encrypted document.
  w.object(cid_font, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CarrelCJK /CIDSystemInfo << /Registry " +
                         w.string_for(cid_font, "Adobe") + " /Ordering " + w.string_for(cid_font, "Identity") +
                         " /Supplement 0 >> /FontDescriptor " + std::to_string(descriptor) +
                         " 0 R /DW 1000 /CIDToGIDMap /Identity >>");
  w.stream(to_unicode, "", to_unicode_cmap(used));
  w.object(descriptor,
           "<< /Type /FontDescriptor /FontName /CarrelCJK /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0"
           " /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>");
  std::string pixels;
  // An 8×8 grey image of 64 bytes, where pixel i is (i × 37) mod 256; for example, i = 7 gives 259
  // mod 256 = 3.
  for (int i = 0; i < 64; ++i) pixels += static_cast<char>((i * 37) & 0xFF);
  w.stream(image, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
           pixels);
  if (info) {
    std::string body = "<<";
    for (const auto& [name, value] : layout.info) {
      // Title is always UTF-16BE; other values are UTF-16BE only when they contain non-ASCII
      // bytes. Names are written after "/" as given.
      body += " /" + name + " " + w.string_for(info, name == "Title" || !is_ascii(value) ? utf16be(value) : value);
    }
    w.object(info, body + " >>");
  }
  if (metadata) {
    // Writer::stream encrypts this metadata stream as well when the document is locked.
    w.stream(metadata, "/Type /Metadata /Subtype /XML", layout.xmp);
  }
  if (encryption) {
    // The encryption dictionary is written with object(), so its O and U entries are never
    // encrypted themselves.
    w.object(encrypt, "<< /Filter /Standard /V 1 /R 2 /Length 40 /O <" + hex(encryption->owner_entry) + "> /U <" +
                          hex(encryption->user_entry) + "> /P " + std::to_string(encryption->permissions) + " >>");
  }
  return w.finish(catalog, info, encrypt, file_id);
}

// The first page has 6 lines. Each body page has 40 English lines plus a Chinese line after every
// tenth, 50 lines in all. The last page closes the article. page_count 3 gives one body page,
// labelled "Page 2"; below 3, the loop does not run and only the first and last pages remain.
PdfLayout article_layout(const std::string& title, int page_count, const std::string& doi) {
  PdfLayout layout;
  layout.info = {{"Title", title}, {"Author", "Lin Mei-Hua; John Carter"}, {"Producer", "Carrel fixtures"}};
  if (!doi.empty()) layout.info.push_back({"Subject", "doi:" + doi});

  PdfPage first;
  first.lines = {title,
                 "Lin Mei-Hua, John Carter",
                 "Journal of Clinical Fixtures, 2021; 12(3): 45-67",
                 "摘要：本研究探討糖尿病患者的血糖控制與心血管事件之關聯。",
                 "Abstract: This randomized controlled trial studied glucose control in adults with type 2 diabetes.",
                 "關鍵詞：糖尿病、血糖、隨機對照試驗"};
  layout.pages.push_back(first);
  for (int p = 1; p < page_count - 1; ++p) {
    PdfPage body;
    for (int i = 0; i < 40; ++i) {
      body.lines.push_back("Page " + std::to_string(p + 1) + " line " + std::to_string(i + 1) +
                           ": patients receiving the intervention showed lower HbA1c and fewer events.");
      if (i % 10 == 9) body.lines.push_back("結果顯示介入組的糖化血色素下降，心血管事件減少。");
    }
    layout.pages.push_back(body);
  }
  PdfPage last;
  last.lines = {"Discussion: the effect was consistent across subgroups.", "References",
                "1. Carter J, Lin MH. Earlier glucose trial. Fixture Med. 2019;7:1-9. doi:10.5555/carrel.ref.2019.7"};
  layout.pages.push_back(last);
  return layout;
}

// Title and doi are inserted into the XML as given, with no escaping.
std::string xmp_packet(const std::string& title, const std::string& doi) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\" xmlns:prism=\"http://prismstandard.org/namespaces/basic/2.0/\"\n"
         "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" prism:doi=\"" +
         doi +
         "\">\n"
         "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         title +
         "</rdf:li></rdf:Alt></dc:title>\n"
         "   <dc:identifier>doi:" +
         doi +
         "</dc:identifier>\n"
         "   <dc:creator><rdf:Seq><rdf:li>Lin Mei-Hua</rdf:li><rdf:li>John Carter</rdf:li></rdf:Seq></dc:creator>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

// Every line ends with '\n', and each page after the first adds one more '\n' before it, even a
// scanned page that contributes no lines. For example, pages ["a"], scanned, ["b"] give
// "a\n\n\nb\n".
std::string expected_text(const PdfLayout& layout) {
  std::string out;
  for (std::size_t i = 0; i < layout.pages.size(); ++i) {
    if (i > 0) out += '\n';
    if (layout.pages[i].scanned) continue;
    for (const std::string& line : layout.pages[i].lines) out += line + '\n';
  }
  return out;
}

}  // namespace carrel::testing

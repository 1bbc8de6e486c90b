// Text recognition figures on the scans backend/tools/make_scans.sh makes from pages of the
// development articles (English) and from a page of Chinese and English laid out there:
//   - seconds per page, each one-page scan read alone as an import reads it (drawn at 200 dpi,
//     recognised on the pool), and the 20-page scan read at once (pages in parallel); beside the
//     time on the clock, the processor time the program spent, which other work on a busy machine
//     does not inflate;
//   - recall against the page's own text layer: the share of its words (ICU word breaks, case
//     folded, each counted as often as it occurs) found in the recognised text, and of its CJK
//     characters on the mixed page;
//   - how many pages of the development articles' own PDFs ask for recognition (none should);
//   - GET /health over real HTTP while the real program imports the 20-page scan: p50 and p99 of
//     the answers given while the health data lists the recognition, beside the same on the idle
//     program.
//
// Usage: scan_bench SCANS_DIR ARTICLES_DIR [-v]   (the folder make_scans.sh wrote, and the folder of
// the development articles' <blob>.pdf files; -v prints each page's figures). Figures only;
// nothing here passes or fails.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "keyword_tokens.hpp"
#include "library_backend.hpp"
#include "line_hyphens.hpp"
#include "pdf_text.hpp"
#include "settings.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace {
using namespace carrel;
namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of the whole program, every thread.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Recall {
  std::size_t found = 0, total = 0;
  void add(const Recall& other) {
    found += other.found;
    total += other.total;
  }
  double percent() const { return total ? 100.0 * static_cast<double>(found) / static_cast<double>(total) : 0; }
};

// Words and CJK characters, each kept as often as it occurs.
struct Counted {
  std::multiset<std::string> words;
  std::multiset<std::string> han;
};

Counted count(const std::string& text) {
  static const text::Regex kHan(R"(\p{Han})");
  Counted out;
  for (const WordToken& token : word_tokens(text))
    if (!kHan.search(token.word)) out.words.insert(token.word);
  const std::u32string code_points = text::to_u32(text);
  for (const text::Regex::Match& m : kHan.find_all(text)) out.han.insert(text::to_utf8(code_points[m.start]));
  return out;
}

Recall recall(const std::multiset<std::string>& wanted, std::multiset<std::string> got) {
  Recall out{0, wanted.size()};
  for (const std::string& item : wanted)
    if (auto it = got.find(item); it != got.end()) {
      ++out.found;
      got.erase(it);
    }
  return out;
}

struct PageFigures {
  double seconds = 0, cpu = 0;
  int ocr_pages = 0;
  Recall words, han;
};

// Reads a one-page scan as an import does and compares its text with the page's own (`layer`,
// as mutool draw -F txt gives it: words broken at line ends are joined as extraction joins them).
PageFigures read_scan(const fs::path& pdf, const std::string& layer) {
  const std::string bytes = testing::read_file(pdf);
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  ParsedPDF parsed = extract_pdf(bytes);
  PageFigures out{seconds_since(start), cpu_seconds() - cpu_start, parsed.ocr_pages};
  const Counted wanted = count(join_line_end_hyphens(layer).text), got = count(parsed.text);
  out.words = recall(wanted.words, got.words);
  out.han = recall(wanted.han, got.han);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

std::string milliseconds(std::vector<double> seconds) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << "p50 " << 1000 * percentile(seconds, 0.5) << " ms, p99 "
      << 1000 * percentile(seconds, 0.99) << " ms, max " << 1000 * percentile(seconds, 1) << " ms (" << seconds.size()
      << " requests)";
  return out.str();
}

// The time of one GET /health, and whether it lists a recognition under way.
std::pair<double, bool> time_health(httplib::Client& client) {
  const auto start = Clock::now();
  auto res = client.Get("/health");
  const double took = seconds_since(start);
  if (!res || res->status != 200) throw std::runtime_error("GET /health failed");
  return {took, !nlohmann::json::parse(res->body).value("recognition", nlohmann::json::array()).empty()};
}

void health_during_import(const fs::path& scan) {
  testing::LibraryBackend lib;
  httplib::Client health("127.0.0.1", lib.backend->port());
  std::vector<double> idle, busy;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(time_health(health).first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The import on a client of its own, with time enough for 20 pages on a loaded machine.
  const std::string bytes = testing::read_file(scan);
  const auto start = Clock::now();
  auto import = std::async(std::launch::async, [&] {
    httplib::Client client("127.0.0.1", lib.backend->port());
    client.set_read_timeout(900, 0);
    return client.Post("/references/import",
                       httplib::UploadFormDataItems{{"file", bytes, "scan20.pdf", "application/pdf"}});
  });
  while (import.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    auto [took, recognising] = time_health(health);
    if (recognising) busy.push_back(took);
  }
  auto res = import.get();
  const double import_seconds = seconds_since(start);
  if (!res || res->status != 200) throw std::runtime_error("the import of the 20-page scan failed");
  std::cout << "GET /health, idle program: " << milliseconds(idle) << "\n"
            << "GET /health while the 20-page scan is recognised: " << milliseconds(busy) << "\n"
            << "  (the import took " << import_seconds << " s and recorded "
            << nlohmann::json::parse(res->body).value("ocr_pages", 0) << " recognised pages)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: scan_bench SCANS_DIR ARTICLES_DIR [-v]\n";
    return 2;
  }
  const fs::path scans = argv[1], articles = argv[2];
  const bool verbose = argc > 3 && std::string(argv[3]) == "-v";
  testing::TempDir dir;
  env_set("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").string());
  std::cout << std::fixed << std::setprecision(2);

  // The 20 pages at once; this also loads the English data on each thread of the pool before
  // the pages are timed one by one.
  const std::string scan20 = testing::read_file(scans / "scan20.pdf");
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  const ParsedPDF all = extract_pdf(scan20);
  const double all_seconds = seconds_since(start), all_cpu = cpu_seconds() - cpu_start;
  std::cout << "20-page scan read at once: " << all_seconds << " s, " << all_seconds / all.pages
            << " s per page (processor " << all_cpu / all.pages << " s per page), " << all.ocr_pages << " of "
            << all.pages << " pages recognised\n";

  std::vector<fs::path> english;
  for (const auto& entry : fs::directory_iterator(scans))
    if (entry.path().extension() == ".pdf" && entry.path().filename().string().starts_with("en-"))
      english.push_back(entry.path());
  std::sort(english.begin(), english.end());
  std::vector<double> english_seconds;
  double english_cpu = 0;
  Recall english_words;
  double worst_recall = 100;
  int english_recognised = 0;
  for (const fs::path& pdf : english) {
    PageFigures page = read_scan(pdf, testing::read_file(fs::path(pdf).replace_extension(".txt")));
    english_seconds.push_back(page.seconds);
    english_cpu += page.cpu;
    english_words.add(page.words);
    english_recognised += page.ocr_pages;
    worst_recall = std::min(worst_recall, page.words.percent());
    if (verbose)
      std::cout << "  " << pdf.filename().string() << ": " << page.seconds << " s (processor " << page.cpu
                << " s), words " << page.words.percent() << " % of " << page.words.total << "\n";
  }
  const double english_total = std::accumulate(english_seconds.begin(), english_seconds.end(), 0.0);
  std::cout << "English, " << english.size() << " one-page scans (" << english_recognised
            << " recognised): " << english_total / static_cast<double>(english.size()) << " s per page (median "
            << median(english_seconds) << ", max " << percentile(english_seconds, 1) << "; processor "
            << english_cpu / static_cast<double>(english.size()) << " s per page); word recall "
            << english_words.percent() << " % (" << english_words.found << " of " << english_words.total
            << " words; lowest page " << worst_recall << " %)\n";

  // The mixed page, five times: the first readings load the Chinese data on the pool's threads.
  const fs::path mixed = scans / "zh-mixed.pdf";
  const std::string mixed_layer = testing::read_file(scans / "zh-mixed.txt");
  std::vector<double> mixed_seconds, mixed_cpu;
  PageFigures page;
  for (int i = 0; i < 5; ++i) {
    page = read_scan(mixed, mixed_layer);
    mixed_seconds.push_back(page.seconds);
    mixed_cpu.push_back(page.cpu);
  }
  std::cout << "Mixed Chinese and English page (" << page.ocr_pages << " recognised): " << median(mixed_seconds)
            << " s per page (median of 5; processor " << median(mixed_cpu)
            << " s; the first, loading the Chinese data, " << mixed_seconds[0] << " s); CJK characters "
            << page.han.percent() << " % (" << page.han.found << " of " << page.han.total << "), words "
            << page.words.percent() << " % (" << page.words.found << " of " << page.words.total << ")\n";

  // The development articles as they are: recognition is asked for only by pages without a usable
  // text layer, so none of their pages should ask.
  int pdfs = 0, pages = 0, asking = 0;
  for (const auto& entry : fs::directory_iterator(articles)) {
    if (entry.path().extension() != ".pdf") continue;
    int asked = 0;
    ParsedPDF parsed = extract_pdf_file(entry.path().string(), LineEndHyphens::join,
                                        {.enabled = true, .progress = [&](int, int total) { asked = total; }});
    ++pdfs;
    pages += parsed.pages;
    asking += asked;
    if (asked) std::cout << "  " << entry.path().filename().string() << ": " << asked << " pages ask for recognition\n";
  }
  std::cout << "Development articles: " << asking << " of " << pages << " pages in " << pdfs
            << " PDFs ask for recognition\n";

  health_during_import(scans / "scan20.pdf");
  return 0;
}

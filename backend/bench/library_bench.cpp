// Library files: how long a 2,000-entry BibTeX, RIS and CSL-JSON file takes to read (format,
// entries, each entry's PDF looked up on disk), and the import of the development articles from a
// BibTeX library through the real service with no model: the time until every article is
// imported (POST /library/read, then each entry's PDF by path with its card, three at once as the
// page does), the same library again (every entry skipped), and the time until every article is
// embedded (counted from the first import's start; embedding runs behind the imports).
//
// Usage: library_bench ARTICLES_DIR   (the folder of <blob>.pdf and <blob>.xml files of the
// development articles). The libraries are written by this bench into a temporary folder: the
// articles' own records (from their publisher's XML), then generated entries with LaTeX in their
// names and titles whose files are missing, to 2,000 entries. Figures only; nothing passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "data_dir.hpp"
#include "export_formats.hpp"
#include "library_file.hpp"
#include "model_fixture.hpp"
#include "publisher_record.hpp"
#include "search_store.hpp"
#include "test_support.hpp"

namespace {
using namespace carrel;
using namespace carrel::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kEntries = 2000;
constexpr int kReadRuns = 5;
constexpr int kConcurrency = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Article {
  ReferenceRecord record;
  fs::path pdf;
};

std::vector<Article> development_articles(const fs::path& folder) {
  std::vector<Article> out;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().extension() != ".pdf" || !fs::exists(fs::path(item.path()).replace_extension(".xml"))) continue;
    bench::PublisherRecord p = bench::read_publisher_record(fs::path(item.path()).replace_extension(".xml"));
    Article a;
    a.record.title = p.title;
    a.record.authors = {p.surname + ", " + p.given};
    if (!p.years.empty()) a.record.year = p.years.front();
    a.record.doi = p.doi;
    a.record.journal = "Development Journal";
    a.pdf = item.path();
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const Article& a, const Article& b) { return a.pdf < b.pdf; });
  return out;
}

// The n-th generated entry: accented names, a title with an acronym, and a file that is not there.
ReferenceRecord generated_record(std::size_t n) {
  ReferenceRecord r;
  r.title = "Outcomes of MRI screening in cohort " + std::to_string(n) + ": a study of Ærø and Łódź";
  r.authors = {"Müller, Jörg", "García-López, José María", "Kim JH"};
  r.year = 1990 + static_cast<long long>(n % 35);
  r.journal = "Revue médicale";
  r.volume = std::to_string(n % 60);
  r.pages = std::to_string(n) + "-" + std::to_string(n + 9);
  r.doi = "10.5555/gen." + std::to_string(n);
  r.abstract = "Background. A generated abstract of some length to read, with 50% of {its} words & more.";
  r.keywords = {"screening", "cohort"};
  return r;
}

// The export of `records` with each entry's file added in the format's own way.
std::string library_text(ExportFormat format, const std::vector<ReferenceRecord>& records,
                         const std::vector<std::string>& files) {
  std::string body = export_references(format, records).body;
  std::string out;
  std::size_t entry = 0;
  if (format == ExportFormat::csl_json) {
    Json items = Json::parse(body);
    for (std::size_t i = 0; i < items.size(); ++i) items[i]["file"] = files[i];
    return items.dump(1);
  }
  const std::string end = format == ExportFormat::bibtex ? "}\n" : "ER  - \r\n";
  for (std::size_t from = 0; from < body.size();) {
    std::size_t at = body.find(end, from);
    if (format == ExportFormat::bibtex && at != std::string::npos) {
      // Only the closing brace at the start of a line ends an entry.
      while (at != std::string::npos && at > 0 && body[at - 1] != '\n') at = body.find(end, at + 1);
    }
    if (at == std::string::npos) break;
    out += body.substr(from, at - from);
    const std::string& file = files[entry++];
    out += format == ExportFormat::bibtex ? "  file = {Full Text PDF:" + file + ":application/pdf},\n"
                                          : "L1  - file://" + file + "\r\n";
    out += end;
    from = at + end.size();
  }
  return out;
}

// The articles' records and their PDFs' paths, in order.
struct Library {
  std::vector<ReferenceRecord> records;
  std::vector<std::string> files;
};

Library article_library(const std::vector<Article>& articles) {
  Library out;
  for (const Article& a : articles) {
    out.records.push_back(a.record);
    out.files.push_back(a.pdf.string());
  }
  return out;
}

void bench_reading(const std::vector<Article>& articles, const fs::path& dir) {
  auto [records, files] = article_library(articles);
  for (std::size_t n = records.size(); n < kEntries; ++n) {
    records.push_back(generated_record(n));
    files.push_back((dir / ("missing " + std::to_string(n) + ".pdf")).string());
  }
  std::printf("reading a library of %zu entries (%zu articles with their PDF, the rest generated without)\n",
              records.size(), articles.size());
  for (auto [format, name] :
       {std::pair{ExportFormat::bibtex, "library.bib"}, std::pair{ExportFormat::ris, "library.ris"},
        std::pair{ExportFormat::csl_json, "library.json"}}) {
    fs::path file = dir / name;
    write_file(file, library_text(format, records, files));
    std::vector<double> times;
    LibraryFile read;
    for (int run = 0; run < kReadRuns; ++run) {
      auto start = Clock::now();
      read = read_library_file(file.string());
      times.push_back(seconds_since(start) * 1000);
    }
    std::sort(times.begin(), times.end());
    auto found = std::count_if(read.entries.begin(), read.entries.end(), [](const auto& e) { return e.found.pdf; });
    std::printf("  %-8s %8.0f KiB  %5zu entries  %3zd with PDF  read in %7.1f ms (median of %d; best %.1f ms)\n",
                std::string(library_format_name(read.format)).c_str(), fs::file_size(file) / 1024.0,
                read.entries.size(), found, times[times.size() / 2], kReadRuns, times.front());
  }
}

// Imports every entry with a PDF as the page does; returns how many came back as already stored.
int import_entries(BackendProcess& backend, const Json& entries) {
  std::vector<Json> jobs;
  for (const Json& e : entries) {
    if (e["pdf"].is_null()) continue;
    Json card = {{"title", e["title"]}, {"authors", e["authors"]}, {"doi", e["doi"]}, {"journal", e["journal"]}};
    if (!e["year"].is_null()) card["year"] = e["year"];
    jobs.push_back({{"path", e["pdf"]}, {"card", card}, {"on_duplicate", "skip"}});
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> skipped{0}, failed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kConcurrency; ++w) {
    workers.emplace_back([&] {
      auto client = backend.client();
      client->set_read_timeout(300, 0);
      for (std::size_t i; (i = next++) < jobs.size();) {
        auto res = client->Post("/references/import_path", jobs[i].dump(), "application/json");
        if (!res || res->status != 200) {
          ++failed;
          std::cerr << "import failed: " << (res ? res->body : "no answer") << "\n";
        } else if (Json::parse(res->body).contains("duplicate_of")) {
          ++skipped;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed) std::printf("  %d imports failed\n", failed.load());
  return skipped;
}

void bench_import(const std::vector<Article>& articles, const fs::path& dir) {
  auto [records, files] = article_library(articles);
  fs::path library = dir / "articles.bib";
  write_file(library, library_text(ExportFormat::bibtex, records, files));
  std::cerr << "preparing the embedding model's twin...\n";
  fs::path models = twin_model_cache_dir();
  BackendProcess backend(dir / "service", {{"CARREL_MODEL_CACHE_DIR", models.string()}, {"HF_HUB_OFFLINE", "1"}});
  set_data_directory(dir / "service" / "data");

  auto start = Clock::now();
  for (int pass = 1; pass <= 2; ++pass) {
    auto pass_start = Clock::now();
    auto read = backend.client()->Post("/library/read", Json{{"path", library.string()}}.dump(), "application/json");
    if (!read || read->status != 200) {
      std::printf("  reading the library failed: %s\n", read ? read->body.c_str() : "no answer");
      return;
    }
    Json entries = Json::parse(read->body)["entries"];
    double read_s = seconds_since(pass_start);
    int skipped = import_entries(backend, entries);
    std::printf("  pass %d: %zu entries read in %.2f s; all imported after %.1f s (%d skipped as stored already)\n",
                pass, entries.size(), read_s, seconds_since(pass_start), skipped);
    std::fflush(stdout);
  }
  // Embedding runs behind the imports, from their start.
  for (auto last_note = Clock::now();; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    IndexCounts counts = index_counts();
    if (counts.chunks > 0 && counts.with_windows >= counts.chunks) {
      std::printf("  all %lld chunks embedded %.1f s after the first import started\n", counts.chunks,
                  seconds_since(start));
      break;
    }
    if (seconds_since(last_note) > 60) {
      std::printf("    ... %lld of %lld chunks embedded after %.0f s\n", counts.with_windows, counts.chunks,
                  seconds_since(start));
      std::fflush(stdout);
      last_note = Clock::now();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: library_bench ARTICLES_DIR\n";
    return 2;
  }
  std::vector<Article> articles = development_articles(argv[1]);
  if (articles.empty()) {
    std::cerr << "no <blob>.pdf with its <blob>.xml in " << argv[1] << "\n";
    return 2;
  }
  if (articles.size() > 40) articles.resize(40);
  TempDir dir;
  bench_reading(articles, dir.path());
  std::printf("importing %zu development articles from a BibTeX library, no model, one service on this machine\n",
              articles.size());
  bench_import(articles, dir.path());
}

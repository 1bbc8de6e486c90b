// Card quality without a model on real articles: makes the card of every development article as
// an import does when no model answers (make_import_card: its entries and front matter, then
// Crossref), once offline and once with a loopback Crossref that knows every article's DOI, and
// prints the share whose title, first author and year are right against the publisher's own XML
// beside each PDF.
//
// Usage: card_bench ARTICLES_DIR [-v]   (the folder of <blob>.pdf and <blob>.xml files the
// development articles' rebuild script writes; -v prints every card that misses). A title is
// right when its similarity to the publisher's is at least 0.9, the first author when it holds
// the publisher's first surname, the year when it is one of the article's publication years.
// Figures only; nothing here passes or fails.
#include <cstdlib>
#include <iostream>

#include "crossref_server.hpp"
#include "crossref_source.hpp"
#include "import_card.hpp"
#include "pdf_text.hpp"
#include "publisher_record.hpp"
#include "text.hpp"
#include "title_matching.hpp"

namespace {
using namespace carrel;
namespace fs = std::filesystem;

using Truth = bench::PublisherRecord;

std::string folded(const std::string& s) {
  std::string out;
  for (char c : text::nfkd(text::lower(s)))
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  return out;
}

struct Score {
  int titles = 0, authors = 0, years = 0, all = 0, total = 0;
  void print(const char* mode) const {
    auto share = [&](int n) { return 100.0 * n / std::max(total, 1); };
    std::printf("%-26s %3d articles  title %5.1f %%  first author %5.1f %%  year %5.1f %%  all three %5.1f %%\n", mode,
                total, share(titles), share(authors), share(years), share(all));
  }
};

void score(Score& s, const Truth& t, const InformationCard& card, const std::string& name, bool verbose) {
  bool title = title_similarity(card.title, t.title) >= 0.9;
  bool author = !card.authors.empty() && folded(card.authors.front()).find(folded(t.surname)) != std::string::npos;
  bool year = card.year && std::find(t.years.begin(), t.years.end(), *card.year) != t.years.end();
  s.total++;
  s.titles += title;
  s.authors += author;
  s.years += year;
  s.all += title && author && year;
  if (verbose && !(title && author && year))
    std::printf("  %s\n    card:  %s | %s | %lld\n    truth: %s | %s | %lld\n", name.c_str(), card.title.c_str(),
                card.authors.empty() ? "" : card.authors.front().c_str(), card.year.value_or(0), t.title.c_str(),
                t.surname.c_str(), t.years.empty() ? 0 : t.years.front());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: card_bench ARTICLES_DIR [-v]\n";
    return 2;
  }
  const bool verbose = argc > 2 && std::string(argv[2]) == "-v";
  std::vector<fs::path> pdfs;
  for (const auto& entry : fs::directory_iterator(argv[1]))
    if (entry.path().extension() == ".pdf" && fs::exists(fs::path(entry.path()).replace_extension(".xml")))
      pdfs.push_back(entry.path());
  std::sort(pdfs.begin(), pdfs.end());

  carrel::testing::CrossrefServer crossref;
  const ImportContext no_model{
      .model_client = []() -> std::unique_ptr<AIClient> { throw AIClientConfigurationError("no model"); },
      .metadata_sources = {std::make_shared<const CrossrefSource>()},
  };
  auto card = [&](const ParsedPDF& parsed, const fs::path& pdf) {
    return make_import_card(no_model, parsed, pdf.string(), nullptr).card;
  };
  Score offline, loopback;
  for (const fs::path& pdf : pdfs) {
    Truth truth = bench::read_publisher_record(fs::path(pdf).replace_extension(".xml"));
    ParsedPDF parsed = extract_pdf_file(pdf.string());

    setenv("CARREL_CROSSREF_LOOKUP", "0", 1);
    score(offline, truth, card(parsed, pdf), "offline " + pdf.filename().string(), verbose);

    nlohmann::json work = carrel::testing::CrossrefServer::work(truth.doi, truth.title, truth.years.at(0));
    work["author"] = {{{"given", truth.given}, {"family", truth.surname}}};
    crossref.on_work(text::lower(truth.doi),
                     carrel::testing::CrossrefServer::Reply(200, carrel::testing::CrossrefServer::work_body(work)));
    setenv("CARREL_CROSSREF_LOOKUP", "1", 1);
    setenv("CARREL_CROSSREF_BASE_URL", crossref.base_url().c_str(), 1);
    score(loopback, truth, card(parsed, pdf), "crossref " + pdf.filename().string(), verbose);
  }
  offline.print("offline");
  loopback.print("loopback Crossref (DOIs)");
  return 0;
}

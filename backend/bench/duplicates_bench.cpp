// Likely duplicates among the development articles: every pair of articles of the same year
// (the publisher's title and years from the XML beside each PDF; an article meets another when
// any of their publication years is the same) whose titles the duplicate rule takes for one, with
// the count the bare likeness (at least kSameTitleSimilarity alike) would flag beside it. None of
// the articles repeats another, so every flagged pair is a false warning.
//
// Usage: duplicates_bench ARTICLES_DIR   (the folder of <blob>.pdf and <blob>.xml files)
// Figures only; nothing here passes or fails.
#include <algorithm>
#include <iostream>

#include "duplicates.hpp"
#include "publisher_record.hpp"

namespace {
using namespace carrel;
namespace fs = std::filesystem;

bool same_year(const bench::PublisherRecord& a, const bench::PublisherRecord& b) {
  return std::any_of(a.years.begin(), a.years.end(),
                     [&](long long y) { return std::find(b.years.begin(), b.years.end(), y) != b.years.end(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: duplicates_bench ARTICLES_DIR\n";
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1]))
    if (entry.path().extension() == ".xml" && fs::exists(fs::path(entry.path()).replace_extension(".pdf")))
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<bench::PublisherRecord> records;
  for (const fs::path& file : files) records.push_back(bench::read_publisher_record(file));

  int pairs = 0, flagged = 0, alike = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      const auto& a = records[i];
      const auto& b = records[j];
      if (!same_year(a, b)) continue;
      ++pairs;
      if (title_likeness(a.title, b.title) >= kSameTitleSimilarity) ++alike;
      if (!titles_alike(a.title, b.title)) continue;
      ++flagged;
      std::cout << "  flagged: " << a.title << " | " << b.title << "\n";
    }
  }
  std::cout << records.size() << " articles, " << pairs << " pairs of the same year: " << flagged
            << " flagged as likely duplicates (" << alike << " at least " << kSameTitleSimilarity
            << " alike by words alone)\n";
}

// The publisher's own record of a development article, read from the XML beside its PDF (BioMed
// Central's article format or JATS): its title, first author, DOI and publication years. For the
// benchmarks that score what the program reads against it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "html_entities.hpp"
#include "text.hpp"

namespace carrel::bench {

struct PublisherRecord {
  std::string title, surname, given, doi;
  std::vector<long long> years;
};

// The text of the first match's group 1, its tags removed and entities decoded.
inline std::string first_match(const std::string& xml, const char* pattern) {
  static const text::Regex kTags("<[^>]+>");
  auto match = text::Regex(pattern, text::Regex::kDotAll).find(xml);
  if (!match) return {};
  return text::squash_whitespace(decode_html_references(kTags.replace_all(*match->groups[1], " ")));
}

inline PublisherRecord read_publisher_record(const std::filesystem::path& file) {
  std::stringstream buffer;
  buffer << std::ifstream(file).rdbuf();
  const std::string xml = buffer.str();
  PublisherRecord t;
  if (xml.find("<art>") != std::string::npos) {
    t.title = first_match(xml, R"(<title>\s*<p>(.*?)</p>)");
    t.surname = first_match(xml, R"(<snm>(.*?)</snm>)");
    t.given = first_match(xml, R"(<fnm>(.*?)</fnm>)");
    t.doi = "10.1186/" + first_match(xml, R"(<ui>(.*?)</ui>)");
    t.years.push_back(std::stoll(first_match(xml, R"(<pubdate>(\d{4})</pubdate>)")));
  } else {
    t.title = first_match(xml, R"(<article-title>(.*?)</article-title>)");
    t.surname = first_match(xml, R"(<surname>(.*?)</surname>)");
    t.given = first_match(xml, R"(<given-names>(.*?)</given-names>)");
    t.doi = first_match(xml, R"(<article-id pub-id-type="doi">(.*?)</article-id>)");
    for (const auto& m : text::Regex(R"(<pub-date[^>]*>.*?<year>(\d{4})</year>)", text::Regex::kDotAll).find_all(xml))
      t.years.push_back(std::stoll(*m.groups[1]));
  }
  return t;
}

}  // namespace carrel::bench

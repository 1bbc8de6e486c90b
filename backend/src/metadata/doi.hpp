// DOI discovery and Crossref lookups for an information card.
//
// Finds the DOIs a paper carries (its PDF metadata, the front matter of its text), searches
// Crossref for the DOI of a title, and reads a Crossref work's fields onto a card. Settings
// (CARREL_CROSSREF_*) are read at every lookup.
//
// Failure behaviour: nothing here throws because of a lookup. Every Crossref failure (no
// connection, HTTP error, time-out, a reply that is not UTF-8 JSON of the expected shape) gives an
// empty result, and the card goes on unchanged. Stateless and thread-safe; lookups block the
// calling thread for at most the configured time-out per request.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "card.hpp"
#include "pdf_text.hpp"  // PdfMetadata: the PDF's metadata entries in document order
#include "text.hpp"

namespace carrel {

// A Crossref work is the `message` object of a Crossref /works reply.
using CrossrefWork = nlohmann::ordered_json;

inline constexpr std::size_t kLocalTextLimit = 20000;
inline constexpr double kCrossrefAcceptTitleSimilarity = 0.82;
inline constexpr int kCrossrefSearchRows = 5;
inline constexpr double kCrossrefAcceptWordOverlap = 0.7;

// "10.", four to nine digits, "/", then anything but whitespace, '"', '<' and '>'.
extern const text::Regex kDoiRe;
// A line holding only "references", "bibliography", "reference list" or "literature cited".
extern const text::Regex kReferenceHeadingRe;

// No DOI, with its "https://doi.org/" prefix and some blanks or brackets around it, is longer
// than this (in bytes); a longer value is not taken for one.
inline constexpr std::size_t kMaxDoiLength = 512;

// The canonical lower-case DOI in `value` (prefixes, brackets and trailing punctuation removed),
// or empty text. Linear in the length of `value`; empty for values over kMaxDoiLength.
std::string normalize_doi(std::string_view value);

// The first kLocalTextLimit code points of `text`, cut at a reference-list heading.
std::string front_matter(std::string_view text);

// The first valid DOI in the front matter (or in the whole text with `include_references`).
std::string extract_doi_from_text(std::string_view text, bool include_references = false);
// The first DOI in the metadata, entries whose name mentions "doi" first.
std::string extract_doi_from_pdf_metadata(const PdfMetadata& metadata);

// A DOI from a Crossref bibliographic search whose title matches the card's, or empty text.
std::string lookup_crossref_doi(const InformationCard& card);
// The Crossref work of `doi`, or an empty object.
CrossrefWork lookup_crossref_work(std::string_view doi);
// A copy of `card` with the work's DOI, journal, year, volume, issue and pages (and its title when
// the card has none).
InformationCard merge_crossref_work_metadata(const InformationCard& card, const CrossrefWork& work);
// A copy of `card` with every bibliographic field Crossref has for the work: title, authors
// ("Given Family", or an organisation's name), year, journal, DOI, volume, issue, pages and
// abstract (its markup and a leading "Abstract" removed); the card's own values where it has none.
InformationCard overlay_crossref_record(const InformationCard& card, const CrossrefWork& work);
// The DOI of a Crossref bibliographic search for `title` and `first_author`, or empty text: the
// first hit whose title shares at least kCrossrefAcceptWordOverlap of its words with `title`
// and, when `year` is known, whose year is within one of it.
std::string search_crossref_title(std::string_view title, std::string_view first_author, std::optional<long long> year);
// The publication year of a work (issued, published-print, published-online), or 0 when unknown.
long long crossref_work_year(const CrossrefWork& work);

}  // namespace carrel

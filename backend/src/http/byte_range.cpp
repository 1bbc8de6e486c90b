// Range header of one range.
#include "byte_range.hpp"

#include <algorithm>
#include <optional>

namespace carrel::api {
namespace {

// Decimal digits only, as a number; nothing for an empty text or one too large to hold.
std::optional<std::uint64_t> decimal(std::string_view digits) {
  // Nineteen digits at most: the largest such number is below 2^64, so the loop below can never
  // overflow. A longer text is refused even when its value would fit.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Only spaces and tabs are trimmed, and from both ends.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

ByteRange byte_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  header = trimmed(header);
  // The unit is matched case-sensitively; any other prefix gives the default, Kind::whole.
  if (!header.starts_with(kUnit)) return {};
  std::string_view asked = trimmed(header.substr(kUnit.size()));
  if (asked.find(',') != std::string_view::npos) return {};
  std::size_t dash = asked.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = trimmed(asked.substr(0, dash)), last_text = trimmed(asked.substr(dash + 1));

  // Suffix form, for example with size 1000: "-300" gives offset 700 and length 300, while "-5000"
  // is clamped to offset 0 and length 1000.
  if (first_text.empty()) {  // the last `suffix` bytes
    auto suffix = decimal(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    std::uint64_t length = std::min(*suffix, size);
    return {ByteRange::Kind::part, size - length, length};
  }
  auto first = decimal(first_text);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = decimal(last_text);
    // A reversed range such as "500-400" is treated as unparsable, so it serves the whole file
    // rather than answering 416.
    if (!last || *last < *first) return {};
  }
  // This also catches size 0, which keeps size - 1 below from wrapping.
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  // With size 1000, "900-2000" ends at 999 (length 100), and "0-" gives offset 0 and length 1000.
  std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {ByteRange::Kind::part, *first, end - *first + 1};
}

}  // namespace carrel::api

// Title likeness: Ratcliff/Obershelp similarity and shared words over normalised titles.
#include "title_matching.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "html_entities.hpp"
#include "text.hpp"

namespace carrel {
namespace {

// NFKD splits an accented letter into its base and a combining mark; dropping every non-ASCII byte
// then keeps the base, so "Café-Based Study!" becomes "cafe based study".
std::string normalize_title(std::string_view title) {
  std::string ascii;
  for (char c : text::nfkd(decode_html_references(title)))
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  ascii = replace_markup_tags(ascii);
  std::string out;
  for (char c : ascii) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum)
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  // A leading space is never added, because of the out.empty() check, so only a trailing one can
  // remain.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Ratcliff/Obershelp matching of two byte strings with difflib's choices: the earliest longest
// block wins, and in a `b` of 200 or more bytes, bytes occurring more than len/100 + 1 times do
// not start a block (they may still extend one).
class GestaltMatcher {
 public:
  // b2j_ lists each byte's positions in b in ascending order. prev_ and cur_ hold |b| + 1 zeros
  // and are back to all zeros after each longest_match.
  GestaltMatcher(std::string_view a, std::string_view b) : a_(a), b_(b), prev_(b.size() + 1, 0), cur_(b.size() + 1, 0) {
    for (std::size_t j = 0; j < b.size(); ++j) b2j_[byte(b[j])].push_back(j);
    if (b.size() >= 200) {
      // For a b of 250 bytes this gives 3, so a byte that occurs 4 or more times has its positions
      // cleared.
      std::size_t popular = b.size() / 100 + 1;
      for (auto& positions : b2j_)
        if (positions.size() > popular) positions.clear();
    }
  }

  // Total length of the matching blocks.
  std::size_t matched() {
    struct Range {
      std::size_t alo, ahi, blo, bhi;
    };
    // An explicit stack stands in for recursion. The order in which ranges are taken does not
    // change the total.
    std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
    std::size_t total = 0;
    while (!queue.empty()) {
      Range r = queue.back();
      queue.pop_back();
      auto [i, j, k] = longest_match(r.alo, r.ahi, r.blo, r.bhi);
      if (k == 0) continue;
      total += k;
      // A side range is queued only when it is non-empty in both a and b.
      if (r.alo < i && r.blo < j) queue.push_back({r.alo, i, r.blo, j});
      if (i + k < r.ahi && j + k < r.bhi) queue.push_back({i + k, r.ahi, j + k, r.bhi});
    }
    return total;
  }

 private:
  struct Block {
    std::size_t i, j, k;
  };
  static unsigned char byte(char c) { return static_cast<unsigned char>(c); }

  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    Block best{alo, blo, 0};
    // prev_[j + 1]: length of the common run ending at a[i - 1] and b[j].
    std::vector<std::size_t> prev_touched, cur_touched;
    for (std::size_t i = alo; i < ahi; ++i) {
      cur_touched.clear();
      for (std::size_t j : b2j_[byte(a_[i])]) {
        if (j < blo) continue;
        if (j >= bhi) break;
        // prev_[j] is the run ending at a[i-1] and b[j-1], so this extends it by one.
        std::size_t k = prev_[j] + 1;
        cur_[j + 1] = k;
        cur_touched.push_back(j + 1);
        // The strict > keeps the first block found at the best length. That block has the earliest
        // i, and the earliest j within that i, because j ascends.
        if (k > best.k) best = {i - k + 1, j - k + 1, k};
      }
      // Only the entries written are reset, so the cost follows the number of matches rather than
      // |b|.
      for (std::size_t t : prev_touched) prev_[t] = 0;
      std::swap(prev_, cur_);
      std::swap(prev_touched, cur_touched);
    }
    for (std::size_t t : prev_touched) prev_[t] = 0;
    // Popular bytes cannot start a block, so the block is grown over equal bytes on each side,
    // popular ones included.
    while (best.i > alo && best.j > blo && a_[best.i - 1] == b_[best.j - 1]) {
      --best.i;
      --best.j;
      ++best.k;
    }
    while (best.i + best.k < ahi && best.j + best.k < bhi && a_[best.i + best.k] == b_[best.j + best.k]) ++best.k;
    return best;
  }

  std::string_view a_, b_;
  std::array<std::vector<std::size_t>, 256> b2j_;
  std::vector<std::size_t> prev_, cur_;
};

}  // namespace

double gestalt_ratio(std::string_view a, std::string_view b) {
  // One empty side gives 0. "abcd" against "bcde" matches "bcd", so 2·3/8 = 0.75.
  if (a.empty() && b.empty()) return 1.0;
  GestaltMatcher matcher(a, b);
  return 2.0 * static_cast<double>(matcher.matched()) / static_cast<double>(a.size() + b.size());
}

double title_similarity(std::string_view card_title, std::string_view candidate) {
  std::string a = normalize_title(card_title);
  std::string b = normalize_title(candidate);
  // Unlike gestalt_ratio, two titles with no words left score 0, not 1.
  if (a.empty() || b.empty()) return 0.0;
  if (a == b) return 1.0;
  return gestalt_ratio(a, b);
}

double title_word_overlap(std::string_view a, std::string_view b) {
  auto words = [](std::string_view title) {
    std::set<std::string> out;
    std::string normalized = normalize_title(title);
    std::size_t start = 0;
    while (start < normalized.size()) {
      // normalize_title leaves single spaces and no edge spaces, so no empty word is made. npos is
      // clamped to the end.
      std::size_t end = std::min(normalized.find(' ', start), normalized.size());
      out.insert(normalized.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  std::set<std::string> left = words(a), right = words(b);
  if (left.empty() || right.empty()) return 0.0;
  std::size_t common = 0;
  for (const std::string& word : left) common += right.count(word);
  // "heart failure" against "acute heart failure" shares 2 words of 3, which gives 0.67.
  return static_cast<double>(common) / static_cast<double>(std::max(left.size(), right.size()));
}

}  // namespace carrel

// ".env" reader. The parser walks the text with one cursor so that a double-quoted value may run
// over several lines; any line it cannot read as an entry is skipped whole.
#include "env_file.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "settings.hpp"

namespace carrel {
namespace {

// The parser keeps a reference to the text, so the text must outlive it. Each call of read_entry
// moves pos_ forward through one entry, which may be several physical lines when a quoted value
// spans them.
class EnvParser {
 public:
  explicit EnvParser(const std::string& text) : s_(text) {
    // The UTF-8 byte order mark is skipped only at the very start of the text. Elsewhere those
    // bytes are read as ordinary characters.
    if (s_.rfind("\xEF\xBB\xBF", 0) == 0) pos_ = 3;  // byte order mark
  }

  // Each pass of the loop either takes one entry or skips exactly one physical line, so the loop
  // always ends. A repeated name overwrites the value in the slot where it first appeared. For
  // example, "A=1\nB=2\nA=3" yields A=3 then B=2.
  std::vector<std::pair<std::string, std::string>> entries() {
    std::vector<std::pair<std::string, std::string>> out;
    while (pos_ < s_.size()) {
      std::size_t line_start = pos_;
      std::string name, value;
      if (read_entry(name, value)) {
        bool replaced = false;
        for (auto& entry : out)
          if (entry.first == name) {
            entry.second = value;
            replaced = true;
          }
        if (!replaced) out.emplace_back(name, value);
      } else {
        // On failure the cursor goes back to where the line began. A quoted value that never
        // closes, such as `A="abc` followed by more lines, is then dropped along with only its
        // first line, and the lines after it are read as entries again.
        pos_ = line_start;
        skip_line();
      }
    }
    return out;
  }

 private:
  // The end of the text counts as the end of a line, so every scanning loop stops there.
  bool at_end_of_line() const { return pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r'; }
  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  void skip_line() {
    while (!at_end_of_line()) ++pos_;
    // A "\r\n" pair is consumed as a single break. A lone "\r" or a lone "\n" each also ends a
    // line.
    if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
  }
  // The rest of the line must be blank or a comment.
  bool finish_line() {
    skip_blanks();
    // After a closing quote only blanks or a "#" comment may follow. For `A="x" y` this returns
    // false, and the whole entry is skipped from its first line.
    if (!at_end_of_line() && s_[pos_] != '#') return false;
    skip_line();
    return true;
  }

  // Reads one line (or a multi-line quoted value); false for blank, comment and unreadable lines.
  bool read_entry(std::string& name, std::string& value) {
    skip_blanks();
    if (at_end_of_line() || s_[pos_] == '#') return false;
    // "export" counts as a prefix only when a space or tab follows it. For "export=1" the
    // character after it is "=", so the name read is "export" itself.
    if (s_.compare(pos_, 6, "export") == 0 && pos_ + 6 < s_.size() && (s_[pos_ + 6] == ' ' || s_[pos_ + 6] == '\t')) {
      pos_ += 6;
      skip_blanks();
    }
    std::size_t start = pos_;
    while (!at_end_of_line() && s_[pos_] != '=' && s_[pos_] != ' ' && s_[pos_] != '\t' && s_[pos_] != '#') ++pos_;
    name = s_.substr(start, pos_ - start);
    skip_blanks();
    // This rejects lines with no name, such as "=1", and names that are not followed by "=", such
    // as a bare "FOO".
    if (name.empty() || pos_ >= s_.size() || s_[pos_] != '=') return false;
    ++pos_;
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == '"') return read_double_quoted(value) && finish_line();
    if (pos_ < s_.size() && s_[pos_] == '\'') return read_single_quoted(value) && finish_line();
    // An unquoted value always succeeds and ends at the line break, so it never spans lines.
    read_unquoted(value);
    skip_line();
    return true;
  }

  // Raw line breaks inside the quotes become part of the value; this is how a double-quoted value
  // spans lines. Known escapes are translated. An unknown escape keeps its backslash, so "\d"
  // stays as the two characters \d.
  bool read_double_quoted(std::string& value) {
    for (++pos_; pos_ < s_.size(); ++pos_) {
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // A backslash that is the last character of the text has nothing to escape, so it is kept
      // literally and the loop then ends unterminated.
      if (c != '\\' || pos_ + 1 >= s_.size()) {
        value += c;
        continue;
      }
      char e = s_[++pos_];
      switch (e) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case 'f':
          value += '\f';
          break;
        case 'v':
          value += '\v';
          break;
        case 'b':
          value += '\b';
          break;
        case 'a':
          value += '\a';
          break;
        case '"':
        case '\\':
        case '\'':
          value += e;
          break;
        default:
          value += '\\';
          value += e;
      }
    }
    // The text ended before a closing quote. read_entry then fails and entries() rewinds to the
    // line start.
    return false;  // unterminated
  }

  bool read_single_quoted(std::string& value) {
    for (++pos_; pos_ < s_.size(); ++pos_) {
      char c = s_[pos_];
      if (c == '\'') {
        ++pos_;
        return true;
      }
      if (c == '\\' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '\'' || s_[pos_ + 1] == '\\')) c = s_[++pos_];
      value += c;
    }
    return false;
  }

  void read_unquoted(std::string& value) {
    std::size_t start = pos_;
    while (!at_end_of_line()) {
      // A "#" starts a comment only after a blank. "a#b" stays "a#b", and "a #b" gives "a". A "#"
      // at the very start of the value is kept, so `A= #x` gives "#x".
      if (s_[pos_] == '#' && pos_ > start && (s_[pos_ - 1] == ' ' || s_[pos_ - 1] == '\t')) break;
      ++pos_;
    }
    // The value is cut before the comment and then trimmed of trailing blanks. For "v  # note" the
    // result is "v".
    value = s_.substr(start, pos_ - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

}  // namespace

// A temporary parser over `content` is safe because the parser only lives inside this call.
std::vector<std::pair<std::string, std::string>> parse_env_file(const std::string& content) {
  return EnvParser(content).entries();
}

namespace {

// The file's entries; none for a missing file.
std::vector<std::pair<std::string, std::string>> read_env_file(const std::filesystem::path& path) {
  std::error_code ec;
  // status reports not_found through ec rather than by throwing. Any other failure to stat gives a
  // type that is not regular, so it throws below, just as a folder does.
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  std::ifstream in(path, std::ios::binary);
  std::string content;
  // The content is read only from a regular file. A stream failure during the read is caught by
  // the check on the next line.
  if (in && std::filesystem::is_regular_file(status)) content.assign(std::istreambuf_iterator<char>(in), {});
  if (!in || in.bad() || !std::filesystem::is_regular_file(status))
    throw std::runtime_error("The settings file " + path.string() + " cannot be read.");
  return parse_env_file(content);
}

}  // namespace

namespace {

// The name a line assigns ("NAME=..." after blanks and an optional "export "), or empty text.
std::string assigned_name(std::string_view line) {
  // assigned_name mirrors the parser only loosely. It accepts "export " with a space only, takes
  // everything before the first "=", and trims trailing blanks, so "A = 1" names "A". A line with
  // no "=" names nothing and is kept unchanged.
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos) return {};
  line.remove_prefix(i);
  if (line.starts_with("export ")) {
    line.remove_prefix(7);
    std::size_t j = line.find_first_not_of(' ');
    if (j == std::string_view::npos) return {};
    line.remove_prefix(j);
  }
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view name = line.substr(0, eq);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return std::string(name);
}

// The value is written so that read_double_quoted gives it back exactly. `"` and `\` get a
// backslash, and line breaks become \n and \r. Tabs and other characters stay raw, which the
// reader keeps as they are. For example, a"b becomes "a\"b".
std::string double_quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

// Building a map from `changes` keeps the first change for a name that is listed twice. A change
// of nullopt removes every line that assigns that name.
std::string update_env_text(const std::string& content,
                            const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::map<std::string, std::optional<std::string>> pending(changes.begin(), changes.end());
  std::set<std::string> written;
  std::string out;
  std::size_t start = 0;
  while (start < content.size()) {
    // The text is split on "\n", and every kept line gets a "\n" back. A final line without a
    // break therefore gains one, and a "\r" before the break stays part of the line.
    std::size_t end = content.find('\n', start);
    std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? content.size() : end + 1;
    std::string name = assigned_name(line);
    auto change = pending.find(name);
    if (name.empty() || change == pending.end()) {
      out += line + "\n";
      continue;
    }
    // Only the first line that assigns a changed name is rewritten. Later lines of that name fail
    // the insert into `written` and are dropped. For example, "A=1\nB=2\nA=3" with A set to "x"
    // and C set to "y" gives `A="x"`, then B=2, then `C="y"`.
    if (change->second && written.insert(name).second) out += name + "=" + double_quoted(*change->second) + "\n";
  }
  // Names that no existing line assigns are appended in the order of `changes`.
  for (const auto& [name, value] : changes) {
    if (value && written.insert(name).second) out += name + "=" + double_quoted(*value) + "\n";
  }
  return out;
}

void merge_env_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> named;
  for (const auto& path : paths) {
    // read_env_file may throw on a later file; because this happens before env_apply_file_entries
    // runs, a failure leaves the environment untouched.
    for (auto& entry : read_env_file(path)) {
      // The first file to name a variable keeps it. Within a single file, the last duplicate has
      // already won in parse_env_file.
      if (named.insert(entry.first).second) entries.push_back(std::move(entry));
    }
  }
  env_apply_file_entries(entries);
}

}  // namespace carrel

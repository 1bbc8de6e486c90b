// LaTeX to Unicode: one pass over the bytes. An accent adds its combining mark after the first
// letter of its argument, and the composed form joins them where Unicode has one letter for both.
#include "latex_text.hpp"

#include <string>
#include <unordered_map>

#include "text.hpp"

namespace carrel {
namespace {

// ASCII only: a backslash before any other byte, such as the first byte of a UTF-8 letter, makes a
// one-byte control symbol that command copies, and step copies the letter's remaining bytes, so
// "\é" prints "é".
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The combining mark of an accent command ("'" for \', "c" for \c); 0 when the command is none.
char32_t accent_mark(std::string_view command) {
  // Consulted before kSymbols in command; "\c c" finds "c", and accent places its mark after the
  // "c".
  static const std::unordered_map<std::string_view, char32_t> kMarks = {
      {"`", 0x300}, {"'", 0x301}, {"^", 0x302}, {"~", 0x303}, {"=", 0x304}, {"u", 0x306}, {".", 0x307}, {"\"", 0x308},
      {"r", 0x30A}, {"H", 0x30B}, {"v", 0x30C}, {"d", 0x323}, {"c", 0x327}, {"k", 0x328}, {"b", 0x331}, {"t", 0x361}};
  auto it = kMarks.find(command);
  // 0 is the miss value, so command can test the result directly as a condition.
  return it == kMarks.end() ? 0 : it->second;
}

// The text of a command that stands for a letter or a symbol; nullptr for any other.
const char* command_text(std::string_view command) {
  // Looked up whatever the math state, so "\alpha" outside "$" also gives "α"; spacing commands
  // give a space that latex_to_unicode squashes later. "\i" and "\j" give dotless letters, which
  // accent turns back into dotted ones when they carry an accent.
  static const std::unordered_map<std::string_view, const char*> kSymbols = {{"i", "ı"},
                                                                             {"j", "ȷ"},
                                                                             {"o", "ø"},
                                                                             {"O", "Ø"},
                                                                             {"l", "ł"},
                                                                             {"L", "Ł"},
                                                                             {"ss", "ß"},
                                                                             {"SS", "SS"},
                                                                             {"ae", "æ"},
                                                                             {"AE", "Æ"},
                                                                             {"oe", "œ"},
                                                                             {"OE", "Œ"},
                                                                             {"aa", "å"},
                                                                             {"AA", "Å"},
                                                                             {"dh", "ð"},
                                                                             {"DH", "Ð"},
                                                                             {"th", "þ"},
                                                                             {"TH", "Þ"},
                                                                             {"ng", "ŋ"},
                                                                             {"NG", "Ŋ"},
                                                                             {"dj", "đ"},
                                                                             {"DJ", "Đ"},
                                                                             {"textendash", "–"},
                                                                             {"textemdash", "—"},
                                                                             {"ldots", "…"},
                                                                             {"dots", "…"},
                                                                             {"textellipsis", "…"},
                                                                             {"S", "§"},
                                                                             {"P", "¶"},
                                                                             {"copyright", "©"},
                                                                             {"textcopyright", "©"},
                                                                             {"textregistered", "®"},
                                                                             {"texttrademark", "™"},
                                                                             {"textdegree", "°"},
                                                                             {"pounds", "£"},
                                                                             {"textsterling", "£"},
                                                                             {"euro", "€"},
                                                                             {"texteuro", "€"},
                                                                             {"textbackslash", "\\"},
                                                                             {"textbraceleft", "{"},
                                                                             {"textbraceright", "}"},
                                                                             {"textasciitilde", "~"},
                                                                             {"textasciicircum", "^"},
                                                                             {"textunderscore", "_"},
                                                                             {"textquoteleft", "‘"},
                                                                             {"textquoteright", "’"},
                                                                             {"textquotedblleft", "“"},
                                                                             {"textquotedblright", "”"},
                                                                             {"guillemotleft", "«"},
                                                                             {"guillemotright", "»"},
                                                                             {"textless", "<"},
                                                                             {"textgreater", ">"},
                                                                             {"textbar", "|"},
                                                                             {"textperiodcentered", "·"},
                                                                             {"textmu", "µ"},
                                                                             {"textpm", "±"},
                                                                             {"texttimes", "×"},
                                                                             {"alpha", "α"},
                                                                             {"beta", "β"},
                                                                             {"gamma", "γ"},
                                                                             {"delta", "δ"},
                                                                             {"epsilon", "ε"},
                                                                             {"varepsilon", "ε"},
                                                                             {"zeta", "ζ"},
                                                                             {"eta", "η"},
                                                                             {"theta", "θ"},
                                                                             {"iota", "ι"},
                                                                             {"kappa", "κ"},
                                                                             {"lambda", "λ"},
                                                                             {"mu", "μ"},
                                                                             {"nu", "ν"},
                                                                             {"xi", "ξ"},
                                                                             {"pi", "π"},
                                                                             {"rho", "ρ"},
                                                                             {"sigma", "σ"},
                                                                             {"tau", "τ"},
                                                                             {"upsilon", "υ"},
                                                                             {"phi", "φ"},
                                                                             {"varphi", "φ"},
                                                                             {"chi", "χ"},
                                                                             {"psi", "ψ"},
                                                                             {"omega", "ω"},
                                                                             {"Gamma", "Γ"},
                                                                             {"Delta", "Δ"},
                                                                             {"Theta", "Θ"},
                                                                             {"Lambda", "Λ"},
                                                                             {"Xi", "Ξ"},
                                                                             {"Pi", "Π"},
                                                                             {"Sigma", "Σ"},
                                                                             {"Upsilon", "Υ"},
                                                                             {"Phi", "Φ"},
                                                                             {"Psi", "Ψ"},
                                                                             {"Omega", "Ω"},
                                                                             {"pm", "±"},
                                                                             {"mp", "∓"},
                                                                             {"times", "×"},
                                                                             {"cdot", "·"},
                                                                             {"le", "≤"},
                                                                             {"leq", "≤"},
                                                                             {"ge", "≥"},
                                                                             {"geq", "≥"},
                                                                             {"ne", "≠"},
                                                                             {"neq", "≠"},
                                                                             {"approx", "≈"},
                                                                             {"sim", "∼"},
                                                                             {"infty", "∞"},
                                                                             {"to", "→"},
                                                                             {"rightarrow", "→"},
                                                                             {"leftarrow", "←"},
                                                                             {"circ", "°"},
                                                                             {"ell", "ℓ"},
                                                                             {"prime", "′"},
                                                                             {"quad", " "},
                                                                             {"qquad", " "},
                                                                             {"par", " "},
                                                                             {"newline", " "}};
  auto it = kSymbols.find(command);
  return it == kSymbols.end() ? nullptr : it->second;
}

// Walks `in_` once, appending to `out_`; the only state kept across steps is the position and
// whether an odd number of unescaped "$" has been seen. An accent's argument is decoded by a
// separate Decoder over just that slice, and that Decoder starts outside math whatever the outer
// state.
class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  // Each step consumes at least one byte, so the loop ends; `out_` is moved out, so each Decoder
  // is run once.
  std::string run() {
    while (at_ < in_.size()) step();
    return std::move(out_);
  }

 private:
  // substr clamps the length, so near the end this is false instead of reading past `in_`; `at_`
  // is never beyond in_.size() when it is called.
  bool next_is(std::string_view s) const { return in_.substr(at_, s.size()) == s; }

  void step() {
    // A backslash goes to command, which advances `at_` itself; every other byte is consumed here
    // before the switch.
    const char c = in_[at_];
    if (c == '\\') return command();
    ++at_;
    switch (c) {
      // Braces are dropped without tracking groups, so a command's braced argument falls through
      // as text: "\emph{Word}" prints "Word".
      case '{':
      case '}':
        return;
      // Each unescaped "$" flips math mode: "$x^2$" prints "x2", while "$$x^2$$" toggles twice
      // before "x" and prints "x^2".
      case '$':
        math_ = !math_;
        return;
      case '~':
        out_ += ' ';
        return;
      case '^':
      case '_':
        if (!math_) out_ += c;
        return;
      case '-':
        // `at_` is already past the first "-": "---" gives an em dash, "--" gives an en dash
        // ("45--67" reads "45–67"), and a single "-" stays.
        if (next_is("--")) {
          at_ += 2;
          out_ += "—";
        } else if (next_is("-")) {
          ++at_;
          out_ += "–";
        } else {
          out_ += '-';
        }
        return;
      case '`':
      case '\'':
        // Doubled quotes are TeX's double quotation marks; a single one stays as written ("O'Brien").
        if (next_is(std::string_view(&c, 1))) {
          ++at_;
          out_ += c == '`' ? "“" : "”";
        } else {
          out_ += c;
        }
        return;
      default:
        // Every other byte, each byte of a UTF-8 sequence included, is copied unchanged.
        out_ += c;
    }
  }

  // A control word ("\emph") or a control symbol ("\'", "\&"), after its backslash.
  std::string_view command_name() {
    ++at_;  // the backslash
    std::size_t from = at_;
    if (at_ < in_.size() && is_ascii_letter(in_[at_])) {
      while (at_ < in_.size() && is_ascii_letter(in_[at_])) ++at_;
      std::string_view name = in_.substr(from, at_ - from);
      // In text the spaces after a control word only end it; in math, where TeX ignores every
      // space, they are kept for the reader: "$\alpha \pm 2$" is "α ± 2".
      while (!math_ && at_ < in_.size() && in_[at_] == ' ') ++at_;
      return name;
    }
    // A control symbol is exactly one byte; a backslash at the end of input gives an empty name,
    // which prints nothing.
    if (at_ < in_.size()) ++at_;
    return in_.substr(from, at_ - from);
  }

  void command() {
    // Tried in this order: accent, then symbol text, then escaped single character; "\$" lands in
    // the last and prints "$" without flipping math mode.
    std::string_view name = command_name();
    if (char32_t mark = accent_mark(name)) return accent(mark);
    if (const char* symbol = command_text(name)) {
      out_ += symbol;
      return;
    }
    // Only one-byte symbols get here; "\-" and "\/" print nothing at all, and because no spaces
    // are skipped after a control symbol, "\& x" keeps its space.
    if (name.size() == 1 && !is_ascii_letter(name[0])) {
      // Escaped specials print themselves; a forced space, a thin space and a line break print a space.
      bool spacing = name == " " || name == "," || name == ";" || name == "\\" || name == "\n";
      if (name != "-" && name != "/") out_ += spacing ? ' ' : name[0];
    }
    // Any other command prints nothing of its own; the text of its arguments stays.
  }

  // The argument of an accent: a group, a command ("\i") or one character, decoded.
  std::string accent_argument() {
    while (at_ < in_.size() && in_[at_] == ' ') ++at_;
    // Spaces before the argument are skipped, so "\c c" takes "c"; an accent at the end of input
    // gets an empty argument, and accent prints the bare mark.
    if (at_ >= in_.size()) return {};
    std::size_t from = at_;
    // A group runs to its matching brace by depth count, and an unbalanced one takes the rest of
    // the input; the braces stay in the slice, and the nested Decoder drops them.
    if (in_[at_] == '{') {
      int depth = 0;
      do {
        if (in_[at_] == '{') ++depth;
        if (in_[at_] == '}') --depth;
        ++at_;
      } while (at_ < in_.size() && depth > 0);
    } else if (in_[at_] == '\\') {
      // command_name also skips the spaces after a control word when the outer decoder is in text
      // mode; they fall inside the slice and vanish, so "\'\i x" prints "íx".
      command_name();
    } else {
      // One character is one code point: the lead byte plus its continuation bytes, so a UTF-8
      // letter is never split.
      ++at_;
      while (at_ < in_.size() && (static_cast<unsigned char>(in_[at_]) & 0xC0) == 0x80)
        ++at_;  // the rest of a UTF-8 sequence
    }
    // Decoding the slice lets symbol commands and nested accents work: "\'{\i}" decodes to "ı"
    // before the mark is placed.
    return Decoder(in_.substr(from, at_ - from)).run();
  }

  void accent(char32_t mark) {
    // The mark goes after the first code point only: "\'{ab}" gives "a", the mark, then "b"; nfc
    // in latex_to_unicode later composes "e" and the mark of "\'" into "é".
    std::u32string letters = text::to_u32(accent_argument());
    if (letters.empty()) {
      // With an empty argument ("\'{}"), the combining mark is emitted on its own.
      out_ += text::to_utf8(mark);
      return;
    }
    // Accents go over the dotted letters: "\'\i" is "í".
    if (letters[0] == U'ı') letters[0] = U'i';
    if (letters[0] == U'ȷ') letters[0] = U'j';
    letters.insert(1, 1, mark);
    out_ += text::to_utf8(letters);
  }

  // A view into the caller's text, which must outlive run.
  std::string_view in_;
  std::size_t at_ = 0;
  bool math_ = false;
  std::string out_;
};

}  // namespace

std::string latex_to_unicode(std::string_view latex) {
  // NFC runs on the decoded text so that each letter and its mark compose; squashing comes last to
  // collapse the spaces left by ties, spacing commands and dropped commands.
  return text::squash_whitespace(text::nfc(Decoder(latex).run()));
}

}  // namespace carrel

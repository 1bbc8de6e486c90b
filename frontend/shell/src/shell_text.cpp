/*
 * Text helpers built on GLib: replacing invalid UTF-8, trimming white space at both ends one
 * character at a time, and testing for blank text.
 */
#include "shell_text.hpp"

#include <glib.h>

#include "glib_owned.hpp"

namespace carrel::shell_text {
namespace {

// White_Space: GLib's separators and controls, plus NEXT LINE, which GLib leaves out.
bool is_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  // The GLib buffer is freed when the temporary owner ends, after std::string has copied it.
  return GFreePtr<>(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))).get();
}

std::string trim(const std::string& s) {
  const char* begin = s.c_str();
  const char* end = begin + s.size();
  while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back one character at a time from the end; g_utf8_find_prev_char gives null once no
  // character lies before end, which stops the loop.
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

bool is_blank(const std::string& s) { return trim(s).empty(); }

}  // namespace carrel::shell_text

// Small UTF-8 helpers of the shell (GLib based; the shell does not link the backend's ICU text
// utilities). Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace carrel::shell_text {

// The bytes as UTF-8 text; every invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);
// Removes Unicode white space from both ends. `s` must be valid UTF-8.
std::string trim(const std::string& s);
// True when `s` holds no character other than Unicode white space.
bool is_blank(const std::string& s);

}  // namespace carrel::shell_text

// What the web view does with a navigation the page starts: its own origin loads in the window, a
// DOI resolver link opened as a new window goes to the system browser, the backend's reference
// exports and the files the page saves itself (its own blob addresses) become downloads, and
// everything else is refused.
#pragma once

#include <string>

namespace carrel {

enum class NavigationRule { load, open_outside, download, refuse };

NavigationRule navigation_rule(const std::string& uri, bool new_window, const std::string& page_origin,
                               const std::string& backend_base_url);

}  // namespace carrel

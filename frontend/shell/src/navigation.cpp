/*
 * Decides from the address alone what the web view does with a navigation. A new window reaches
 * the system browser only for DOI links. Addresses under the page's origin load in place. The
 * page's own blob addresses and the backend's export endpoint download. Anything else is refused.
 */
#include "navigation.hpp"

namespace carrel {
namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.rfind(prefix, 0) == 0;
}

}  // namespace

NavigationRule navigation_rule(const std::string& uri, bool new_window, const std::string& page_origin,
                               const std::string& backend_base_url) {
  if (new_window) return starts_with(uri, "https://doi.org/") ? NavigationRule::open_outside : NavigationRule::refuse;
  if (starts_with(uri, page_origin + "/")) return NavigationRule::load;
  // An export the page fetched and saves as a file of its own.
  if (starts_with(uri, "blob:" + page_origin + "/")) return NavigationRule::download;
  // Without the empty check the prefix would be just "/references/export?", which an empty base
  // URL must not turn into a rule.
  if (!backend_base_url.empty() && starts_with(uri, backend_base_url + "/references/export?"))
    return NavigationRule::download;
  return NavigationRule::refuse;
}

}  // namespace carrel

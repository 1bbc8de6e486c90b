// HTML character references, expected values as Python's html.unescape gives them.
#include "html_entities.hpp"

#include <gtest/gtest.h>

namespace carrel {
namespace {

TEST(DecodeHtmlReferences, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"&amp;", "&"},
      {"&amp", "&"},
      {"&ampxyz", "&xyz"},  // longest legacy name without ";"
      {"&notin;", "\u2209"},
      {"&notit;", "\u00acit;"},
      {"&noti", "\u00aci"},
      {"&Aacute", "\u00c1"},
      {"&aacute;&aacutex", "\u00e1\u00e1x"},
      {"&NotNestedGreaterGreater;", "\u2aa2\u0338"},  // two code points
      {"&acE;", "\u223e\u0333"},
      {"&abcdefghijklmnopqrstuvwxyzabcdefgh;", "&abcdefghijklmnopqrstuvwxyzabcdefgh;"},
      {"&amp;amp;", "&amp;"},
      {"&lt;i&gt;", "<i>"},
      {"&Eacute;cole", "\u00c9cole"},
      {"\u00e9&amp;\u6f22", "\u00e9&\u6f22"},
      {"&#65;", "A"},
      {"&#x41", "A"},
      {"&#X41;", "A"},
      {"&#x1F600;", "\U0001F600"},
      {"10.1000&#x2F;xyz", "10.1000/xyz"},
      {"&#12a", "\fa"},
      {"&#13;", "\r"},
      {"&#128;", "\u20ac"},  // windows-1252
      {"&#x80;", "\u20ac"},
      {"&#150;", "\u2013"},
      {"&#0;", "\ufffd"},
      {"&#xD800;", "\ufffd"},
      {"&#x110000;", "\ufffd"},
      {"&#99999999999999999999;", "\ufffd"},
      {"&#1;", ""},
      {"&#x7f;", ""},
      {"&#xFFFF;", ""},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#xZ;", "&#xZ;"},
      {"a & b", "a & b"},
      {"&;", "&;"},
      {"&", "&"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_references(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace carrel

// One byte range of a Range header, as the routes that serve stored files honour it: a single
// "bytes=first-last", "bytes=first-" or "bytes=-suffix". A list of ranges, another unit or text
// that does not parse is ignored (the whole file is served), as HTTP allows. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace carrel::api {

struct ByteRange {
  enum class Kind {
    whole,          // no usable range: serve everything
    part,           // serve [offset, offset + length)
    unsatisfiable,  // the range lies wholly past the end (416)
  };
  Kind kind = Kind::whole;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The range `header` asks of a resource of `size` bytes; an empty header asks for the whole.
ByteRange byte_range(std::string_view header, std::uint64_t size);

}  // namespace carrel::api

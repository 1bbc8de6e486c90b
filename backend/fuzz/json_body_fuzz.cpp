// Fuzz target: the JSON body reader. Any bytes as the body of an application/json request go
// through read_json_body and then a BodyReader asking for one field of every kind. ApiError and
// ValidationError are the expected refusals; any other exception, crash, leak or undefined
// behaviour is a finding.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace carrel::api;
  httplib::Request request;
  request.method = "POST";
  request.set_header("Content-Type", "application/json");
  request.body.assign(reinterpret_cast<const char*>(data), size);
  try {
    Json body = read_json_body(request);
    BodyReader reader(body);
    reader.required_text("title", 1);
    reader.optional_text("doi");
    reader.integer("limit", 10, 1, 200);
    reader.object_or_null("card");
    reader.array("ids");
    reader.finish();
  } catch (const ApiError&) {
  } catch (const ValidationError&) {
  }
  return 0;
}

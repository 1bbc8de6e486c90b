// Endpoint group: settings. GET /settings answers the model settings in force (secrets only as
// set or not, a hint and where they come from); PUT /settings changes them in the user's settings
// file, applied from the next request on. Secrets never appear in an answer or a log.
#include "api.hpp"
#include "card_completion.hpp"
#include "model_settings.hpp"
#include "text.hpp"

namespace carrel::api {
namespace {

Json secret_json(const SecretState& s) {
  return Json{{"set", s.set},
              {"hint", s.set ? Json(s.hint) : Json(nullptr)},
              {"source", s.set ? Json(s.source) : Json(nullptr)}};
}

Json settings_json(const ModelSettings& s) {
  return Json{{"ai_mode", s.ai_mode},
              {"api_key", secret_json(s.api_key)},
              {"proxy_url", s.proxy_url},
              {"proxy_token", secret_json(s.proxy_token)},
              {"settings_file", s.settings_file}};
}

ModelSettingsChange read_change(const Json& body) {
  BodyReader reader(body);
  ModelSettingsChange change;
  change.ai_mode = reader.optional_text("ai_mode");
  change.api_key = reader.optional_text("api_key");
  change.proxy_url = reader.optional_text("proxy_url");
  change.proxy_token = reader.optional_text("proxy_token");
  if (change.ai_mode && *change.ai_mode != "direct" && *change.ai_mode != "proxy") {
    reader.problem("ai_mode", "Input should be 'direct' or 'proxy'", "enum", *change.ai_mode);
  }
  for (auto* secret : {&change.api_key, &change.proxy_token}) {
    if (*secret) **secret = text::trim(**secret);
  }
  // A line break would end the entry in the settings file; the secret itself is never echoed.
  if (change.api_key && change.api_key->find_first_of("\r\n") != std::string::npos) {
    reader.problem("api_key", "Input should be one line", "string_pattern_mismatch", "[hidden]");
  }
  if (change.proxy_token && change.proxy_token->find_first_of("\r\n") != std::string::npos) {
    reader.problem("proxy_token", "Input should be one line", "string_pattern_mismatch", "[hidden]");
  }
  if (change.proxy_url) {
    *change.proxy_url = text::trim(*change.proxy_url);
    const std::string& url = *change.proxy_url;
    bool web = url.starts_with("http://") || url.starts_with("https://");
    if (!url.empty() && (!web || url.find_first_of(" \t\r\n") != std::string::npos)) {
      reader.problem("proxy_url", "Input should be an http:// or https:// address", "url_scheme", url);
    }
  }
  reader.finish();
  return change;
}

}  // namespace

void register_settings_routes(Routes& routes) {
  routes.get("/settings", [](Call& c) { send_json(c.response, settings_json(read_model_settings())); });
  routes.put("/settings", [](Call& c) {
    ModelSettingsChange change = read_change(read_json_body(c.request));
    try {
      save_model_settings(change);
    } catch (const SettingsFileError& e) {
      throw ApiError(500, e.what());
    }
    wake_card_completion();  // a model may be set up now
    send_json(c.response, settings_json(read_model_settings()));
  });
}

}  // namespace carrel::api

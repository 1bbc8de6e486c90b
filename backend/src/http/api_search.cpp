// Endpoint group: search. POST /search/semantic (ranked chunks, no threshold), POST /chat (a
// grounded answer from the chunks that reach the chat threshold) and the semantic reference
// matches that complete the library list's answer to a text query.
//
// The thresholds and the search depth are read from the environment at every request. A hit
// counts at a threshold when its cosine reaches it or it holds a rare word of the query; the
// chat's sources are numbered 1, 2, 3 ... after that cut.
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "ai_client.hpp"
#include "api.hpp"
#include "json_values.hpp"
#include "quote_check.hpp"
#include "reference_json.hpp"
#include "retrieval.hpp"
#include "settings.hpp"
#include "text.hpp"
#include "vectors.hpp"

namespace carrel::api {
namespace {

// A filter's text: strings and numbers as text, trimmed; anything else is absent.
std::string filter_text(const nlohmann::json& filters, const char* key) {
  auto it = filters.find(key);
  if (it == filters.end() || !(it->is_string() || it->is_number())) return {};
  return text::trim(value_text(*it));
}

// A whole number: integers unchanged, decimals cut toward zero, text of a whole decimal number;
// anything else counts as absent.
std::optional<long long> filter_whole_number(const nlohmann::json& filters, const char* key) {
  auto it = filters.find(key);
  if (it == filters.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<unsigned long long>() > std::numeric_limits<long long>::max()) {
      return std::nullopt;
    }
    return it->get<long long>();
  }
  if (it->is_number_float()) {
    double d = std::trunc(it->get<double>());
    if (!(std::fabs(d) < 9.2e18)) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (it->is_string()) return settings::parse_integer(it->get<std::string>());
  return std::nullopt;
}

// Where a hit's passage is: its pages (null when unknown) and its span in the hit's text; and the
// notices (retractions, corrections...) of its reference.
void add_passage(Json& hit, const RetrievedContext& c) {
  hit["page_start"] = json_or_null(c.page_start);
  hit["page_end"] = json_or_null(c.page_end);
  hit["match_start"] = c.match_start;
  hit["match_end"] = c.match_end;
  hit["notices"] = notices_json(c.notices);
}

Json hit_json(const RetrievedContext& c) {
  Json hit{{"chunk_id", c.chunk_id},
           {"reference_id", c.reference_id},
           {"chunk_index", c.chunk_index},
           {"score", c.score},
           {"text", c.text},
           {"title", c.title},
           {"authors", c.authors},
           {"year", json_or_null(c.year)},
           {"journal", c.journal}};
  add_passage(hit, c);
  return hit;
}

Json used_chunk_json(const RetrievedContext& c) {
  Json hit{{"reference_id", c.reference_id},
           {"title", c.title},
           {"authors", c.authors},
           {"year", json_or_null(c.year)},
           {"score", c.score},
           {"snippet", c.snippet},
           {"chunk_index", c.chunk_index},
           {"source_number", c.context_index},
           {"chunk_id", c.chunk_id},
           {"text", c.text}};
  add_passage(hit, c);
  return hit;
}

// The `history` array of a chat request: objects with the texts `role` and `content`.
std::vector<ChatTurn> read_history(BodyReader& reader) {
  std::vector<ChatTurn> turns;
  Json items = reader.array("history");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    std::string where = "history." + std::to_string(i);
    if (!item.is_object()) {
      reader.problem(where, "Input should be a valid dictionary or object", "model_type", item);
      continue;
    }
    ChatTurn turn;
    for (auto [field, target] : {std::pair{"role", &turn.role}, std::pair{"content", &turn.content}}) {
      auto it = item.find(field);
      if (it == item.end())
        reader.problem(where + "." + field, "Field required", "missing", nullptr);
      else if (!it->is_string())
        reader.problem(where + "." + field, "Input should be a valid string", "string_type", *it);
      else
        *target = it->get<std::string>();
    }
    turns.push_back(std::move(turn));
  }
  return turns;
}

// References of the chunks that reach the search threshold, in the order their best chunk was
// ranked, read afresh from the store; ids no longer stored are skipped.
std::vector<ReferenceRecord> semantic_reference_matches(const std::string& q, const ReferenceFilters& f) {
  int depth = settings::search_top_k();
  double threshold = settings::search_min_score();
  std::vector<ReferenceRecord> records;
  std::set<std::string> met;
  for (const RetrievedContext& hit : retrieve_chunks(q, depth, f)) {
    if (!passes_threshold(hit, threshold) || !met.insert(hit.reference_id).second) continue;
    if (auto record = get_reference(hit.reference_id)) records.push_back(std::move(*record));
  }
  return records;
}

// A chat request as read from its body.
struct ChatQuestion {
  std::string question;
  std::vector<ChatTurn> history;
  int top_k = 10;
  ReferenceFilters filters;
};

// The chunks a question keeps: those retrieved that reach the chat threshold, numbered from 1.
std::vector<RetrievedContext> chat_sources(const ChatQuestion& chat) {
  std::vector<RetrievedContext> kept = retrieve_chunks(chat.question, chat.top_k, chat.filters);
  double threshold = settings::rag_min_score();
  std::erase_if(kept, [threshold](const RetrievedContext& context) { return !passes_threshold(context, threshold); });
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i].context_index = static_cast<long long>(i) + 1;
  return kept;
}

Json sources_json(const std::vector<RetrievedContext>& kept) {
  Json used = Json::array();
  for (const RetrievedContext& context : kept) used.push_back(used_chunk_json(context));
  return used;
}

// The chat's answer: the model's answer (the insufficiency answer when it gave none), its
// citations, the numbered sources and the checks of its quotes.
Json chat_answer_json(const AnswerResult& result, const std::vector<RetrievedContext>& kept) {
  Json citations = Json::array();
  for (const ChatCitation& citation : result.citations) citations.push_back(to_json(citation));
  const std::string answer = result.answer.empty() ? std::string(kInsufficientAnswer) : result.answer;
  Json quotes = Json::array();
  for (const QuoteCheck& quote : check_quotes(answer, kept))
    quotes.push_back(Json{{"text", quote.text}, {"source", json_or_null(quote.source)}, {"found", quote.found}});
  return Json{{"answer", answer}, {"citations", citations}, {"used_chunks", sources_json(kept)}, {"quotes", quotes}};
}

// One server-sent event with its data on one line; false once the client cannot be written to.
bool send_event(httplib::DataSink& sink, const char* name, const Json& data) {
  const std::string frame =
      std::string("event: ") + name + "\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
  return sink.write(frame.data(), frame.size());
}

// The streamed chat: "sources" first, a "delta" for each piece of text the model writes, then
// "done" with the whole answer, or "error" with the detail a failure answers otherwise. A client
// that goes away stops the model's call.
void stream_chat(const ChatQuestion& chat, httplib::DataSink& sink, const std::function<bool()>& client_gone) {
  bool open = true;
  auto send = [&](const char* name, const Json& data) { return open = open && send_event(sink, name, data); };
  try {
    with_failure_answers(
        [&] {
          std::vector<RetrievedContext> kept = chat_sources(chat);
          if (!send("sources", Json{{"used_chunks", sources_json(kept)}})) return;
          AnswerDelivery delivery{[&](std::string_view piece) {
                                    if (!send("delta", Json{{"text", std::string(piece)}}))
                                      throw ModelCallStopped("The client closed the stream.");
                                  },
                                  [&] { return !open || client_gone() || !sink.is_writable(); }};
          AnswerResult result = get_ai_client()->answer(chat.question, kept, chat.history, delivery);
          send("done", chat_answer_json(result, kept));
        },
        500, "Chat failed: ");
  } catch (const ModelCallStopped&) {
    // No one is left to tell.
  } catch (const ApiError& e) {
    send("error", Json{{"detail", e.detail}});
  }
}

}  // namespace

ReferenceFilters search_filters_from_json(const nlohmann::json& filters) {
  ReferenceFilters f;
  if (!filters.is_object()) return f;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    std::string value = filter_text(filters, key);
    return value.empty() ? std::nullopt : std::optional(value);
  };
  f.author = text_of("author");
  f.tag = text_of("tag");
  if (!f.tag) f.tag = text_of("keyword");
  f.study_type = text_of("study_type");
  f.year = filter_whole_number(filters, "year");
  f.year_min = filter_whole_number(filters, "year_min");
  f.year_max = filter_whole_number(filters, "year_max");
  return f;
}

void append_semantic_matches(std::vector<ReferenceRecord>& keyword_matches, const std::string& q,
                             const ReferenceFilters& filters) {
  std::set<std::string> listed;
  for (const ReferenceRecord& r : keyword_matches) listed.insert(r.id);
  std::vector<ReferenceRecord> by_meaning;
  try {
    by_meaning = semantic_reference_matches(q, filters);
  } catch (const EmbeddingError&) {
    return;  // the embedding model cannot run: the list is its words' matches
  }
  for (ReferenceRecord& r : by_meaning) {
    if (listed.insert(r.id).second) keyword_matches.push_back(std::move(r));
  }
}

void register_search_routes(Routes& routes) {
  routes.post("/search/semantic", [](Call& c) {
    Json body = read_json_body(c.request);
    BodyReader reader(body);
    std::string query = reader.required_text("query", 1);
    long long limit = reader.integer("limit", 10, 1, 50);
    Json filters = reader.object_or_null("filters");
    reader.finish();

    Json out = Json::array();
    for (const RetrievedContext& hit :
         retrieve_chunks(query, static_cast<int>(limit), search_filters_from_json(filters)))
      out.push_back(hit_json(hit));
    send_json(c.response, out);
  });

  routes.post("/chat", [](Call& c) {
    Json body = read_json_body(c.request);
    BodyReader reader(body);
    ChatQuestion chat;
    chat.question = reader.required_text("question", 1);
    chat.history = read_history(reader);
    chat.top_k = static_cast<int>(reader.integer("top_k", 10, 1, 20));
    chat.filters = search_filters_from_json(reader.object_or_null("filters"));
    bool stream = false;
    if (auto it = body.find("stream"); it != body.end() && !it->is_null()) {
      if (it->is_boolean())
        stream = it->get<bool>();
      else
        reader.problem("stream", "Input should be a valid boolean", "bool_type", *it);
    }
    reader.finish();

    chat.question = text::trim(chat.question);
    if (chat.question.empty()) throw ApiError(400, "Question is empty.");
    if (stream) {
      c.response.set_header("Cache-Control", "no-cache");
      // The request outlives the answer's writing; its check sees a closed connection at once,
      // where a write only fails at the next piece of text.
      std::function<bool()> client_gone = c.request.is_connection_closed;
      c.response.set_chunked_content_provider("text/event-stream",
                                              [chat, client_gone](std::size_t, httplib::DataSink& sink) {
                                                stream_chat(chat, sink, client_gone);
                                                sink.done();
                                                return true;
                                              });
      return;
    }
    with_failure_answers(
        [&] {
          std::vector<RetrievedContext> kept = chat_sources(chat);
          AnswerResult result = get_ai_client()->answer(chat.question, kept, chat.history,
                                                        AnswerDelivery{{}, [&c] { return c.client_gone(); }});
          send_json(c.response, chat_answer_json(result, kept));
        },
        500, "Chat failed: ");
  });
}

}  // namespace carrel::api

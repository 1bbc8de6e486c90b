// A loopback stand-in for the Crossref REST API's /works resource, for tests of DOI enrichment and
// of imports. It serves the search (GET /works?query.bibliographic=...) and the work
// (GET /works/{doi}) requests on 127.0.0.1 with scripted replies, and records every request it
// receives (raw target, decoded path, query parameters, User-Agent, all headers).
//
// Unscripted searches answer an empty item list; unscripted works answer 404 "Resource not
// found." as Crossref does. A reply can be delayed (to provoke client time-outs), cut off after
// part of its body (the connection closes early), or redirect elsewhere. Thread-safe; the server
// stops on destruction, cutting short any delayed reply.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace carrel::testing {

class CrossrefServer {
 public:
  struct Reply {
    Reply(int status = 200, std::string body = {}, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
    static Reply redirect(int status, std::string location);
    Reply delayed(double seconds) const;       // answers after this long
    Reply cut_after(std::size_t bytes) const;  // closes the connection after this many body bytes

    int status;
    std::string body;
    std::string content_type;
    double delay_seconds = 0;
    std::size_t cut_after_bytes = std::string::npos;
    std::string location;
  };

  struct Request {
    std::string target;                              // raw path and query as sent
    std::string path;                                // decoded path
    std::multimap<std::string, std::string> params;  // decoded query parameters
    std::string user_agent;
    httplib::Headers headers;
  };

  CrossrefServer();
  ~CrossrefServer();
  CrossrefServer(const CrossrefServer&) = delete;
  CrossrefServer& operator=(const CrossrefServer&) = delete;

  std::string base_url() const;
  // Environment that points the backend at this server (CARREL_CROSSREF_BASE_URL).
  std::map<std::string, std::string> env() const;

  // Scripts the reply to every search request.
  void on_search(Reply reply);
  // Scripts the reply to the work request of `doi` (compared with the decoded path, lower case).
  void on_work(const std::string& doi, Reply reply);
  // Scripts the reply to the list of notices that update `doi` (GET /works?filter=updates:{doi};
  // unscripted, an empty item list).
  void on_updates(const std::string& doi, Reply reply);
  // Scripts the reply to any other path (for redirect targets).
  void on_path(const std::string& path, Reply reply);

  // Bodies in Crossref's envelope: {"status": "ok", "message-type": ..., "message": ...}.
  static std::string search_body(const nlohmann::json& items);
  static std::string work_body(const nlohmann::json& work);
  // A search item / work with the given fields, dates as {"date-parts": [[year]]}.
  static nlohmann::json work(const std::string& doi, const std::string& title, int year = 0,
                             const std::string& journal = "");

  std::vector<Request> requests() const;
  // The bibliographic searches among them (GET /works with query.bibliographic).
  std::vector<Request> searches() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  void answer(const httplib::Request& req, httplib::Response& res);
  void send(const Reply& reply, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  Reply search_reply_;
  bool search_scripted_ = false;
  std::map<std::string, Reply> work_replies_;
  std::map<std::string, Reply> updates_replies_;
  std::map<std::string, Reply> path_replies_;
  std::vector<Request> requests_;
};

}  // namespace carrel::testing

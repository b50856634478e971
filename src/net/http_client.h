#pragma once
// HTTP/1.1 GET (or POST of a body) over libcurl with one deadline for the
// whole exchange, redirects and the RFC 2617 digest exchange driven here,
// hop by hop. Any number of tasks may call httpRequest at once; nothing is
// shared between calls but a body budget given to them (which binds them to
// one task).
// libcurl must have been set up (initCurl, net/curl_library.h) before.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/body_budget.h"
#include "net/http_message.h"

namespace sitekit::net {

// A request body and its media type.
struct HttpBody {
  std::string contentType;  // the Content-Type field's value
  std::string data;
};

struct HttpOptions {
  // Connecting, sending, every redirect and authentication retry, the reply
  // headers and the body all end within this time of the start.
  std::chrono::milliseconds timeout{5000};
  // Answer a 401 with the Digest challenge's Authorization, once per hop.
  bool digest = false;
  std::string user;
  std::string password;
  int maxRedirects = 10;
  // A longer (decoded) body fails the exchange.
  std::size_t maxBody = std::size_t{1} << 20;
  // Longer reply headers (status line included, per request) fail the
  // exchange, whatever libcurl's own limit.
  std::size_t maxHeaders = std::size_t{64} << 10;
  // The bytes this exchange's body and reply headers share with others
  // (net/body_budget.h); null: none. Must outlive the exchange.
  BodyBudget* budget = nullptr;
  // When set, the exchange POSTs this body (with its Content-Type) instead
  // of a GET. A POST follows no redirect: the redirect reply is the result.
  std::optional<HttpBody> post;
  // When this descriptor becomes readable (a OneShot's), the exchange ends
  // at once as an error; -1: it runs to its end.
  int cancelFd = -1;
};

// "POST" when opt posts a body, else "GET".
const char* httpMethod(const HttpOptions& opt);

// Fetches url (http or https), a GET or a POST of opt.post, with no headers
// of our own beyond Host, User-Agent, Accept-Encoding: gzip (the reply is
// decoded), on a digest retry Authorization and, for a POST, Content-Type.
// A redirect is followed only to the same host and port (scheme aside), so
// no question and no credential goes to a host not asked; a redirect
// elsewhere is the reply. The reply of the last hop is returned whatever its
// status; a failed exchange (no connection, time-out, bad URL, too many
// redirects, a challenge that can't be answered, headers or body too long)
// is an error.
Result<HttpResponse> httpRequest(const std::string& url, const HttpOptions& opt);

// What libcurl writes while a request runs.
struct HttpSink {
  HttpResponse reply;
  std::size_t maxBody = 0;
  bool overflow = false;       // the body went past maxBody
  BodyShare* share = nullptr;  // the body's part of a budget
  std::size_t maxHeaders = 0;
  std::size_t headerBytes = 0;       // received so far, every line counted
  bool headerOverflow = false;       // the headers went past maxHeaders
  BodyShare* headerShare = nullptr;  // the headers' part of the budget
};

// One httpRequest exchange as a series of requests on a libcurl handle, so that
// whoever drives the handle (curl_easy_perform, or a multi handle) decides
// when each runs. The deadline runs from construction.
class HttpExchange {
 public:
  HttpExchange(std::string url, HttpOptions opt);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;
  ~HttpExchange();

  // Sets h up for the exchange's next request: true when one is to run,
  // false when the exchange is over (take its result()). h must stay
  // untouched by others until ended().
  bool next(CURL* h);
  // The request that next() set up has ended with libcurl's code rc.
  void ended(CURL* h, CURLcode rc);
  // The exchange's outcome, once next() has returned false.
  Result<HttpResponse> result();

 private:
  struct Hop;  // the parsed URL of the current hop
  void finish(Result<HttpResponse> r);

  HttpOptions opt_;
  std::chrono::steady_clock::time_point deadline_;
  std::string current_;  // the URL of the current hop
  int redirects_ = 0;
  std::unique_ptr<Hop> hop_;  // null: the next request starts a new hop
  std::string auth_;          // the Authorization of the hop's retry, else empty
  // What libcurl writes while a request runs: they must outlive it.
  HttpSink sink_;
  BodyShare share_{opt_.budget, &sink_.reply.body};
  std::string headerScratch_;  // what the budget empties when it drops the headers' share
  BodyShare headerShare_{opt_.budget, &headerScratch_};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_{nullptr, &curl_slist_free_all};
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::optional<Result<HttpResponse>> result_;  // set once the exchange is over
};

}  // namespace sitekit::net

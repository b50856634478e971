#include "net/http_client.h"

#include <curl/curl.h>
#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/build_info.h"
#include "base/text.h"
#include "net/http_digest.h"

namespace sitekit::net {
namespace {

using Clock = std::chrono::steady_clock;
using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::size_t onBody(char* p, std::size_t size, std::size_t n, void* ud) {
  auto* s = static_cast<HttpSink*>(ud);
  std::size_t len = size * n;
  if (len > s->maxBody - s->reply.body.size()) {
    s->overflow = true;
    return 0;  // makes curl fail the transfer with CURLE_WRITE_ERROR
  }
  std::string& body = s->reply.body;
  if (s->share != nullptr && body.size() + len > s->share->held()) {
    // The share counts the memory the body takes, so the body grows by
    // steps chosen here (doubling, up to maxBody) and taken from the budget
    // before they are made.
    std::size_t room = std::min(std::max(body.size() + len, 2 * s->share->held()), s->maxBody);
    if (!s->share->take(room - s->share->held())) return 0;
    body.reserve(room);
  }
  body.append(p, len);
  return len;
}

// One header line at a time; a status line starts a new response (an
// interim 1xx reply may come first).
std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* ud) {
  auto* s = static_cast<HttpSink*>(ud);
  HttpResponse* reply = &s->reply;
  std::size_t len = size * n;
  // Bounded here, not by libcurl's own limit (which differs between builds),
  // and counted in the budget like a body.
  if (len > s->maxHeaders - s->headerBytes) {
    s->headerOverflow = true;
    return 0;  // makes curl fail the transfer
  }
  if (s->headerShare != nullptr && !s->headerShare->take(len)) return 0;
  s->headerBytes += len;
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    reply->statusLine = std::string(line);
    reply->headers.clear();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    reply->headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(trimBlanks(line.substr(colon + 1))));
  }
  return len;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The host (with any zone) and port of an http or https url, the scheme's
// port when it names none; empty for any other url.
std::string hostAndPort(const std::string& url) {
  UrlPtr u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string web = scheme != nullptr ? lowerAscii(scheme) : "";
  curl_free(scheme);
  if (web != "http" && web != "https") return {};
  std::string out;
  for (CURLUPart part : {CURLUPART_HOST, CURLUPART_ZONEID, CURLUPART_PORT}) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) ==
            CURLUE_OK &&
        v != nullptr) {
      out += v;
    }
    curl_free(v);
    out += '\n';
  }
  return lowerAscii(out);
}

}  // namespace

// (Outside the unnamed namespace: HttpExchange::Hop, a type of the header,
// derives from it.)
namespace detail {

// The parsed URL of one hop and its request target (path and query), the
// "uri" of the digest answer. The same handle then makes the request, so
// both agree byte for byte.
struct Target {
  UrlPtr url{nullptr, &curl_url_cleanup};
  std::string requestTarget;
  long scope = 0;  // the interface index of a link-local host's zone; 0 for none
};

}  // namespace detail

namespace {

using detail::Target;

// The interface of a zone as RFC 6874 writes it in a URL: a name, or an index.
long zoneScope(const char* zone) {
  char* end = nullptr;
  unsigned long index = std::strtoul(zone, &end, 10);
  if (*zone != '\0' && *end == '\0') return static_cast<long>(index);
  return static_cast<long>(::if_nametoindex(zone));
}

Result<Target> parseTarget(const char* method, const std::string& url) {
  Target t;
  t.url.reset(curl_url());
  if (!t.url) return makeError("{} {}: out of memory", method, url);
  if (CURLUcode rc = curl_url_set(t.url.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return makeError("{} {}: {}", method, url, curl_url_strerror(rc));
  }
  char* path = nullptr;
  char* query = nullptr;
  curl_url_get(t.url.get(), CURLUPART_PATH, &path, 0);
  curl_url_get(t.url.get(), CURLUPART_QUERY, &query, 0);
  t.requestTarget = path != nullptr && *path != '\0' ? path : "/";
  if (query != nullptr) t.requestTarget += fmt::format("?{}", query);
  curl_free(path);
  curl_free(query);
  char* zone = nullptr;
  if (curl_url_get(t.url.get(), CURLUPART_ZONEID, &zone, 0) == CURLUE_OK && zone != nullptr) {
    std::string z = zone;
    curl_free(zone);
    t.scope = zoneScope(z.c_str());
    if (t.scope == 0) return makeError("{} {}: no interface {}", method, url, z);
  }
  return t;
}

}  // namespace

struct HttpExchange::Hop : detail::Target {};

const char* httpMethod(const HttpOptions& opt) {
  return opt.post ? "POST" : "GET";
}

HttpExchange::HttpExchange(std::string url, HttpOptions opt)
    : opt_(std::move(opt)), deadline_(Clock::now() + opt_.timeout), current_(std::move(url)) {}

HttpExchange::~HttpExchange() = default;

void HttpExchange::finish(Result<HttpResponse> r) {
  result_ = std::move(r);
  hop_.reset();
}

Result<HttpResponse> HttpExchange::result() {
  if (!result_) return makeError("{} {}: not finished", httpMethod(opt_), current_);
  return std::move(*result_);
}

bool HttpExchange::next(CURL* h) {
  if (result_) return false;
  const std::string& url = current_;
  const char* method = httpMethod(opt_);
  if (!hop_) {
    Result<Target> target = parseTarget(method, url);
    if (!target) {
      finish(target.error());
      return false;
    }
    hop_ = std::make_unique<Hop>(Hop{std::move(*target)});
    auth_.clear();
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left.count() <= 0) {
    finish(makeError("{} {}: timed out after {} ms", method, url, opt_.timeout.count()));
    return false;
  }
  share_.reset();
  headerShare_.reset();
  sink_ = HttpSink{{}, opt_.maxBody, false, &share_, opt_.maxHeaders, 0, false, &headerShare_};
  errbuf_[0] = '\0';
  headers_.reset(curl_slist_append(nullptr, "Accept:"));  // curl's own
  bool added = headers_ != nullptr;
  auto add = [&](const std::string& field) {
    added = added && curl_slist_append(headers_.get(), field.c_str()) != nullptr;
  };
  if (!auth_.empty()) add(fmt::format("Authorization: {}", auth_));
  if (opt_.post) {
    add(fmt::format("Content-Type: {}", opt_.post->contentType));
    // No "Expect: 100-continue" (curl's for larger bodies): the body goes at
    // once, without a round trip that many devices never answer.
    add("Expect:");
  }
  if (!added) {
    finish(makeError("{} {}: out of memory", method, url));
    return false;
  }
  static const std::string userAgent = fmt::format("sitekit/{}", version);

  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_CURLU, hop_->url.get());
  // libcurl takes the zone of a URL given as text, but not of a URL handle.
  if (hop_->scope != 0) curl_easy_setopt(h, CURLOPT_ADDRESS_SCOPE, hop_->scope);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // No name cache: hosts are addresses, and a multi handle's cache would be
  // searched through whole at every new exchange.
  curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // devices are asked directly, never via a proxy
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt_.maxBody));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink_);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  if (opt_.post) {
    // The body stays in opt_ while the request runs; every request of the
    // exchange (the digest retry too) sends it whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, opt_.post->data.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(opt_.post->data.size()));
  }
  return true;
}

// A hop is the request without credentials and, on a 401 (when digest is
// on), once more with the answer to its challenge; a redirect reply starts
// the next hop. A POST follows no redirect: whether to send the body again,
// or a GET instead (RFC 7231 §6.4), is not ours to guess, and the
// services we post to do not move; the redirect reply is the result.
void HttpExchange::ended(CURL* h, CURLcode rc) {
  const std::string& url = current_;
  const char* method = httpMethod(opt_);
  if (sink_.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    finish(makeError("{} {}: reply body exceeds {} bytes", method, url, opt_.maxBody));
    return;
  }
  if (sink_.headerOverflow) {
    finish(makeError("{} {}: reply headers exceed {} bytes", method, url, opt_.maxHeaders));
    return;
  }
  if (share_.dropped() || headerShare_.dropped()) {
    finish(makeError("{} {}: reply bodies under way exceed {} bytes", method, url,
                     opt_.budget->limit()));
    return;
  }
  if (rc != CURLE_OK) {
    finish(makeError("{} {}: {}", method, url, errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(rc)));
    return;
  }
  HttpResponse reply = std::move(sink_.reply);
  share_.reset();  // whoever takes the reply holds it now
  headerShare_.reset();
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  std::string redirect = location != nullptr ? location : "";

  if (reply.status == 401 && opt_.digest && auth_.empty()) {
    Result<DigestChallenge> c = parseDigestChallenge(reply.header("WWW-Authenticate").value_or(""));
    if (!c) return finish(makeError("{} {}: {}", method, url, c.error().text()));
    Result<std::string> cnonce = newClientNonce();
    if (!cnonce) return finish(cnonce.error());
    auth_ =
        digestAuthorization(*c, opt_.user, opt_.password, method, hop_->requestTarget, *cnonce);
    return;  // the retry runs on the same hop
  }
  if (opt_.post || !isRedirect(reply.status) || redirect.empty()) return finish(std::move(reply));
  if (std::string to = hostAndPort(redirect); !to.empty() && to != hostAndPort(url)) {
    // Questions, and the credentials they carry, go only to the host asked.
    // (Another scheme is refused by the next hop.)
    return finish(std::move(reply));
  }
  if (redirects_ == opt_.maxRedirects) {
    return finish(makeError("{} {}: stopped after {} redirects", method, url, opt_.maxRedirects));
  }
  ++redirects_;
  current_ = std::move(redirect);
  hop_.reset();
}

namespace {

using MultiPtr = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// One request on h, driven by the multi handle m so that a wait can watch
// cancelFd beside the transfer's sockets; nullopt when cancelFd became
// readable first.
std::optional<CURLcode> performCancellable(CURLM* m, CURL* h, int cancelFd) {
  if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
  std::optional<CURLcode> rc;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      rc = CURLE_FAILED_INIT;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      }
      break;
    }
    curl_waitfd cancel{cancelFd, CURL_WAIT_POLLIN, 0};
    if (curl_multi_poll(m, &cancel, 1, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (cancel.revents != 0) break;
  }
  curl_multi_remove_handle(m, h);
  return rc;
}

}  // namespace

Result<HttpResponse> httpRequest(const std::string& url, const HttpOptions& opt) {
  CurlPtr h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return makeError("{} {}: cannot create a libcurl handle", httpMethod(opt), url);
  HttpExchange ex(url, opt);
  if (opt.cancelFd < 0) {
    while (ex.next(h.get())) ex.ended(h.get(), curl_easy_perform(h.get()));
    return ex.result();
  }
  MultiPtr m(curl_multi_init(), &curl_multi_cleanup);
  if (!m) return makeError("{} {}: cannot create a libcurl handle", httpMethod(opt), url);
  while (ex.next(h.get())) {
    std::optional<CURLcode> rc = performCancellable(m.get(), h.get(), opt.cancelFd);
    if (!rc) return makeError("{} {}: cancelled", httpMethod(opt), url);
    ex.ended(h.get(), *rc);
  }
  return ex.result();
}

}  // namespace sitekit::net

#include "net/http_client.h"

#include <curl/curl.h>
#include <net/if.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/build_info.h"
#include "net/http_digest.h"

namespace sitekit::net {
namespace {

using Clock = std::chrono::steady_clock;
using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Sink {
  HttpResponse* reply;
  std::size_t maxBody;
  bool overflow = false;
};

std::size_t onBody(char* p, std::size_t size, std::size_t n, void* ud) {
  auto* s = static_cast<Sink*>(ud);
  std::size_t len = size * n;
  if (len > s->maxBody - s->reply->body.size()) {
    s->overflow = true;
    return 0;  // makes curl fail the transfer with CURLE_WRITE_ERROR
  }
  s->reply->body.append(p, len);
  return len;
}

// One header line at a time; a status line starts a new response (an
// interim 1xx reply may come first).
std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* ud) {
  auto* reply = static_cast<Sink*>(ud)->reply;
  std::size_t len = size * n;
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

// The parsed URL of one hop and its request target (path and query), the
// "uri" of the digest answer. The same handle then makes the request, so
// both agree byte for byte.
struct Target {
  UrlPtr url{nullptr, &curl_url_cleanup};
  std::string requestTarget;
  long scope = 0;  // the interface index of a link-local host's zone; 0 for none
};

// The interface of a zone as RFC 6874 writes it in a URL: a name, or an index.
long zoneScope(const char* zone) {
  char* end = nullptr;
  unsigned long index = std::strtoul(zone, &end, 10);
  if (*zone != '\0' && *end == '\0') return static_cast<long>(index);
  return static_cast<long>(::if_nametoindex(zone));
}

Result<Target> parseTarget(const std::string& url) {
  Target t;
  t.url.reset(curl_url());
  if (!t.url) return makeError("GET {}: out of memory", url);
  if (CURLUcode rc = curl_url_set(t.url.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return makeError("GET {}: {}", url, curl_url_strerror(rc));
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
    if (t.scope == 0) return makeError("GET {}: no interface {}", url, z);
  }
  return t;
}

class Exchange {
 public:
  Exchange(const HttpGetOptions& opt, CURL* h)
      : opt_(opt), h_(h), deadline_(Clock::now() + opt.timeout) {}

  // One request of url, with the given Authorization header value (if any).
  // redirect receives the absolute target of a redirect reply.
  Result<HttpResponse> request(const std::string& url, Target& target, const std::string& auth,
                               std::string& redirect) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      return makeError("GET {}: timed out after {} ms", url, opt_.timeout.count());
    }
    HttpResponse reply;
    Sink sink{&reply, opt_.maxBody};
    char errbuf[CURL_ERROR_SIZE] = {};
    ListPtr headers(curl_slist_append(nullptr, "Accept:"), &curl_slist_free_all);  // curl's own
    if (!auth.empty()) {
      curl_slist* l = curl_slist_append(headers.get(), fmt::format("Authorization: {}", auth).c_str());
      if (l == nullptr) return makeError("GET {}: out of memory", url);
    }
    static const std::string userAgent = fmt::format("sitekit/{}", version);

    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_CURLU, target.url.get());
    // libcurl takes the zone of a URL given as text, but not of a URL handle.
    if (target.scope != 0) curl_easy_setopt(h_, CURLOPT_ADDRESS_SCOPE, target.scope);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h_, CURLOPT_PROXY, "");  // devices are asked directly, never via a proxy
    curl_easy_setopt(h_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h_, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt_.maxBody));
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(h_);
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
      return makeError("GET {}: reply body exceeds {} bytes", url, opt_.maxBody);
    }
    if (rc != CURLE_OK) {
      return makeError("GET {}: {}", url, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
    char* location = nullptr;
    curl_easy_getinfo(h_, CURLINFO_REDIRECT_URL, &location);
    redirect = location != nullptr ? location : "";
    return reply;
  }

  // One hop: the request without credentials, and on a 401 (when digest is
  // on) once more with the answer to its challenge.
  Result<HttpResponse> hop(const std::string& url, std::string& redirect) {
    Result<Target> target = parseTarget(url);
    if (!target) return target.error();
    Result<HttpResponse> reply = request(url, *target, "", redirect);
    if (!reply || reply->status != 401 || !opt_.digest) return reply;
    Result<DigestChallenge> c = parseDigestChallenge(reply->header("WWW-Authenticate").value_or(""));
    if (!c) return makeError("GET {}: {}", url, c.error().text());
    Result<std::string> cnonce = newClientNonce();
    if (!cnonce) return cnonce.error();
    std::string auth =
        digestAuthorization(*c, opt_.user, opt_.password, target->requestTarget, *cnonce);
    return request(url, *target, auth, redirect);
  }

 private:
  const HttpGetOptions& opt_;
  CURL* h_;
  Clock::time_point deadline_;
};

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, const HttpGetOptions& opt) {
  CurlPtr h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return makeError("GET {}: cannot create a libcurl handle", url);
  Exchange ex(opt, h.get());
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    std::string next;
    Result<HttpResponse> reply = ex.hop(current, next);
    if (!reply || !isRedirect(reply->status) || next.empty()) return reply;
    if (redirects == opt.maxRedirects) {
      return makeError("GET {}: stopped after {} redirects", current, opt.maxRedirects);
    }
    current = std::move(next);
  }
}

}  // namespace sitekit::net

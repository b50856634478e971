#include "net/curl_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <string>

// The definitions below are the plain functions; the checking macros of
// curl's typecheck header would rename them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace sitekit::net {
namespace {

#ifdef __APPLE__
// The system's own, by its full path: a bare name would be looked for in
// the fallback folders first (/usr/local/lib, ...), which others can fill.
constexpr const char* kLibrary = "/usr/lib/libcurl.4.dylib";
#else
constexpr const char* kLibrary = "libcurl.so.4";
#endif

// The libcurl functions this program calls, from the opened library.
struct Api {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  std::string error;  // empty when every function was found

  bool ok() const { return error.empty(); }
};

template <typename F>
void bind(void* lib, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  if (fn == nullptr && error.empty()) error = fmt::format("{}: no {}", kLibrary, name);
}

Api load() {
  Api a;
  // Never closed: libcurl stays until the process ends.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // Under api()'s one-time set-up: no other task calls dlerror meanwhile.
    const char* why = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
    a.error = why != nullptr ? why : fmt::format("{}: cannot be opened", kLibrary);
    return a;
  }
  bind(lib, "curl_global_init", a.global_init, a.error);
  bind(lib, "curl_easy_init", a.easy_init, a.error);
  bind(lib, "curl_easy_cleanup", a.easy_cleanup, a.error);
  bind(lib, "curl_easy_reset", a.easy_reset, a.error);
  bind(lib, "curl_easy_setopt", a.easy_setopt, a.error);
  bind(lib, "curl_easy_perform", a.easy_perform, a.error);
  bind(lib, "curl_easy_getinfo", a.easy_getinfo, a.error);
  bind(lib, "curl_easy_strerror", a.easy_strerror, a.error);
  bind(lib, "curl_url", a.url, a.error);
  bind(lib, "curl_url_cleanup", a.url_cleanup, a.error);
  bind(lib, "curl_url_set", a.url_set, a.error);
  bind(lib, "curl_url_get", a.url_get, a.error);
  bind(lib, "curl_url_strerror", a.url_strerror, a.error);
  bind(lib, "curl_free", a.free, a.error);
  bind(lib, "curl_slist_append", a.slist_append, a.error);
  bind(lib, "curl_slist_free_all", a.slist_free_all, a.error);
  bind(lib, "curl_multi_init", a.multi_init, a.error);
  bind(lib, "curl_multi_cleanup", a.multi_cleanup, a.error);
  bind(lib, "curl_multi_setopt", a.multi_setopt, a.error);
  bind(lib, "curl_multi_add_handle", a.multi_add_handle, a.error);
  bind(lib, "curl_multi_remove_handle", a.multi_remove_handle, a.error);
  bind(lib, "curl_multi_socket_action", a.multi_socket_action, a.error);
  bind(lib, "curl_multi_info_read", a.multi_info_read, a.error);
  bind(lib, "curl_multi_perform", a.multi_perform, a.error);
  bind(lib, "curl_multi_poll", a.multi_poll, a.error);
  return a;
}

// Opened on first use, by whichever task comes first (a function-local
// static is initialised once, under the language's own lock).
const Api& api() {
  static const Api a = load();
  return a;
}

constexpr const char* kUnavailable = "libcurl is not available";

}  // namespace

const char* curlLibraryName() { return kLibrary; }

Status initCurl() {
  const Api& a = api();
  if (!a.ok()) return makeError("{}", a.error);
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return makeError("libcurl set-up: {}", a.easy_strerror(rc));
  }
  return {};
}

}  // namespace sitekit::net

using sitekit::net::api;

// The functions of curl.h that the program calls. Handles, URLs, lists and
// strings only ever come from the library, so a function given one can
// count on it being open.
extern "C" {

CURLcode curl_global_init(long flags) {
  return api().ok() ? api().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  return api().ok() ? api().easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  if (h != nullptr) api().easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
  api().easy_reset(h);
}

// curl.h declares these two with an enum as the last parameter before the
// "...", which clang flags for va_start. The enum promotes to int, and
// va_start never looks at the named parameter's type on the ABIs we build
// for; libcurl's own definitions are written the same way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

// The one argument after the option has the type that the option's number
// range says (CURLOPTTYPE_* in curl.h), as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // curl_off_t is long on LP64 only, so the long and off_t branches stay apart.
  if (option < CURLOPTTYPE_OBJECTPOINT) {  // NOLINT(bugprone-branch-clone)
    rc = api().easy_setopt(h, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    rc = api().easy_setopt(h, option, va_arg(ap, void (*)()));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = api().easy_setopt(h, option, va_arg(ap, curl_off_t));
  } else {  // object pointers and blobs
    rc = api().easy_setopt(h, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) {
  return api().easy_perform(h);
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  CURLcode rc = api().easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

// As curl_easy_setopt: a long, a function or an object pointer.
CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLMcode rc;
  // The branches differ in the type that va_arg reads.
  if (option < CURLOPTTYPE_OBJECTPOINT) {  // NOLINT(bugprone-branch-clone)
    rc = api().multi_setopt(m, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    rc = api().multi_setopt(m, option, va_arg(ap, void (*)()));
  } else {
    rc = api().multi_setopt(m, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

#pragma GCC diagnostic pop

CURLM* curl_multi_init() {
  return api().ok() ? api().multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  return m != nullptr ? api().multi_cleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  return api().multi_add_handle(m, h);
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  return api().multi_remove_handle(m, h);
}

CURLMcode curl_multi_socket_action(CURLM* m, curl_socket_t s, int mask, int* running) {
  return api().multi_socket_action(m, s, mask, running);
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  return api().multi_info_read(m, left);
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return api().multi_perform(m, running);
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeoutMs, int* ready) {
  return api().multi_poll(m, extra, n, timeoutMs, ready);
}

const char* curl_easy_strerror(CURLcode rc) {
  return api().ok() ? api().easy_strerror(rc) : sitekit::net::kUnavailable;
}

CURLU* curl_url() {
  return api().ok() ? api().url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (u != nullptr) api().url_cleanup(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
  return api().url_set(u, part, content, flags);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** content, unsigned int flags) {
  return api().url_get(u, part, content, flags);
}

const char* curl_url_strerror(CURLUcode rc) {
  return api().ok() ? api().url_strerror(rc) : sitekit::net::kUnavailable;
}

void curl_free(void* p) {
  if (p != nullptr) api().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  return api().ok() ? api().slist_append(list, s) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) api().slist_free_all(list);
}

}  // extern "C"

// Asks a device one question with queryDevice, for the lab's end-to-end
// tests. Prints the reply body, or "error: <text>" and exits 1; the log goes
// to standard error.
//   query_probe IP URI USER PASSWORD [NAME=VALUE...]
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "discover/query.h"

int main(int argc, char** argv) {
  using namespace sitekit;
  if (argc < 5) {
    std::fputs("usage: query_probe IP URI USER PASSWORD [NAME=VALUE...]\n", stderr);
    return 2;
  }
  log::configureLogging();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  discover::QueryParams qp;
  for (int i = 5; i < argc; ++i) {
    std::string p = argv[i];
    std::size_t eq = p.find('=');
    qp[p.substr(0, eq)].push_back(eq == std::string::npos ? "" : p.substr(eq + 1));
  }
  auto r = discover::queryDevice(argv[1], argv[2], qp, argv[3], argv[4]);
  if (!r) {
    std::printf("error: %s\n", r.error().text().c_str());
    return 1;
  }
  std::fwrite(r->data(), 1, r->size(), stdout);
  return 0;
}

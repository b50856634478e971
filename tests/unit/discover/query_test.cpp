#include "discover/query.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "net/address.h"
#include "support/http_server.h"

namespace sitekit::discover {
namespace {

using testing::HttpRequest;
using testing::HttpServer;
using testing::httpReply;

TEST(QueryURL, Encoding) {
  struct Case {
    QueryParams qp;
    const char* want;
  } cases[] = {
      {{}, "http://10.0.0.5/api/info"},
      {{{"empty", {}}}, "http://10.0.0.5/api/info"},
      {{{"system_info_serialnumber", {""}}, {"system_info_modelname", {""}}},
       "http://10.0.0.5/api/info?system_info_modelname=&system_info_serialnumber="},
      {{{"group", {"root.Brand.ProdShortName,root.Properties.System.SerialNumber"}},
        {"action", {"list"}}},
       "http://10.0.0.5/api/info?action=list&group=root.Brand.ProdShortName%2Croot.Properties."
       "System.SerialNumber"},
      {{{"b", {"x y", "1"}}, {"a b", {"\xc3\xbc~-_.*/&="}}, {"B", {"up"}}},
       "http://10.0.0.5/api/info?B=up&a+b=%C3%BC~-_.%2A%2F%26%3D&b=x+y&b=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(queryURL("10.0.0.5", "api/info", c.qp), c.want);
}

TEST(QueryURL, Hosts) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"10.23.0.22", "http://10.23.0.22/axis-cgi/param.cgi"},
      {"2001:db8::22", "http://[2001:db8::22]/axis-cgi/param.cgi"},
      {"::ffff:10.23.0.22", "http://[::ffff:10.23.0.22]/axis-cgi/param.cgi"},
      // RFC 6874: the zone's "%" is escaped as "%25" inside the brackets.
      {"fe80::5b:ff:fe00:5%eth0", "http://[fe80::5b:ff:fe00:5%25eth0]/axis-cgi/param.cgi"},
      {"fe80::1%3", "http://[fe80::1%253]/axis-cgi/param.cgi"},
      {"fe80::1%", "http://[fe80::1]/axis-cgi/param.cgi"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/axis-cgi/param.cgi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryURL(c.host, "axis-cgi/param.cgi", {}), c.want) << c.host;
  }
  EXPECT_EQ(queryURL(net::scopedIP("fe80::1", "eth0"), "api/info", {{"a", {"b"}}}),
            "http://[fe80::1%25eth0]/api/info?a=b");
  EXPECT_EQ(net::scopedIP("10.0.0.5", ""), "10.0.0.5");
}

TEST(QueryDevice, RepliesAndStatusErrors) {
  HttpServer srv([](const HttpRequest& req) {
    if (req.target.starts_with("/axis-cgi/")) {
      if (!req.header("Authorization")) {
        return httpReply("HTTP/1.1 401 Unauthorized", "",
                         {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\", qop=\"auth\""});
      }
      return httpReply("HTTP/1.1 200 OK", "root.Brand.ProdShortName=AXIS M3045\n");
    }
    if (req.target == "/denied") {
      return httpReply("HTTP/1.1 401 Unauthorized", "",
                       {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\""});
    }
    if (req.target == "/odd") return httpReply("HTTP/1.1 599 Whatever The Device Says", "");
    return httpReply("HTTP/1.1 404 Nope", "<html>missing</html>");
  });
  std::string host = fmt::format("127.0.0.1:{}", srv.port());

  auto r = queryDevice(host, "axis-cgi/param.cgi",
                       {{"action", {"list"}}, {"group", {"a,b"}}}, "root", "pass");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "root.Brand.ProdShortName=AXIS M3045\n");
  EXPECT_EQ(srv.requests().back().target, "/axis-cgi/param.cgi?action=list&group=a%2Cb");

  struct Case {
    const char* uri;
    const char* error;
  } cases[] = {
      {"api/info", "HTTP error: 404 Not Found"},
      {"denied", "HTTP error: 401 Unauthorized"},
      {"odd", "HTTP error: 599 "},  // no registered phrase: ends in a blank
  };
  for (const auto& c : cases) {
    r = queryDevice(host, c.uri, {}, "", "");
    ASSERT_FALSE(r.ok()) << c.uri;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(ParseNV, Lines) {
  using NV = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    NV want;
  } cases[] = {
      {"a = b", {{"a", "b"}}},
      {"a\t=\tb  ", {{"a", "b  "}}},         // blanks at the end of the value stay
      {" a=b", {}},                           // begins with a blank
      {"a=", {}},                             // nothing after "="
      {"a=   ", {{"a", " "}}},                // blanks alone: the last one stays
      {"a=b=c", {{"a=b", "c"}}},              // the name runs to the second "="
      {"a=1 b=2", {{"a", "1 b=2"}}},          // two pairs on one line
      {"a=b\r\nc=d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"a=1\n\nno pair\na=2", {{"a", "2"}}},  // the later value wins; last line without LF
      {"system_info_modelname='FD9381'\n", {{"system_info_modelname", "'FD9381'"}}},
      {"n=\xff\xfe", {{"n", "\xff\xfe"}}},    // bytes, not necessarily UTF-8
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNV(c.text), c.want) << c.text;
}

TEST(ParseNV, LineLimit) {
  std::string longest = "x=" + std::string(65533, 'v');  // 65,535 bytes
  auto r = parseNV("a=1\r\n" + longest + "\r\nb=2\n");
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(r["x"].size(), 65533u);
  r = parseNV("a=1\n" + longest + "v\nb=2\n");  // one byte more: reading stops
  EXPECT_EQ(r, (std::map<std::string, std::string>{{"a", "1"}}));
}

// A device that takes the connection and never answers: the question gives
// up at its 5-second limit, not at another one.
TEST(QueryDevice, SilentDeviceTimesOutAfterFiveSeconds) {
  testing::SilentServer silent;
  auto start = std::chrono::steady_clock::now();
  auto r = queryDevice(fmt::format("127.0.0.1:{}", silent.port()), "api/info", {}, "", "");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("imed out"), std::string::npos) << r.error().text();
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(7500));
}

}  // namespace
}  // namespace sitekit::discover

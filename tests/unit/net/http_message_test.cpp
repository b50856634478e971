/*
 * Feeds literal response texts to the HTTP response parser and checks the status, header fields
 * and body it returns, or that it refuses the text. The cases fix where the parser is lenient, as
 * with bare LF line ends and folded fields, and where it is strict, as with the status line and
 * the closing empty line.
 */
#include "net/http_message.h"

#include <gtest/gtest.h>

namespace sitekit::net {
namespace {

// Passes the characters on as bytes without copying them; the literals used here outlive each
// call.
Result<HttpResponse> read(std::string_view s) {
  return readHttpResponse({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(ReadHttpResponse, SsdpAnswer) {
  auto r = read(
      "HTTP/1.1 200 OK\r\n"
      "CACHE-CONTROL: max-age=1800\r\n"
      "LOCATION:  http://10.0.0.5:49152/desc.xml \r\n"
      "location: http://10.0.0.5/second.xml\r\n"
      "\r\n"
      "body bytes");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  // Any case finds the first field; surrounding blanks are not part of the value.
  for (const char* name : {"Location", "LOCATION", "location", "LoCaTiOn"}) {
    EXPECT_EQ(r->header(name), "http://10.0.0.5:49152/desc.xml") << name;
  }
  // An absent field is nullopt, which keeps it distinct from a field with an empty value.
  EXPECT_EQ(r->header("Server"), std::nullopt);
  EXPECT_EQ(r->body, "body bytes");
}

TEST(ReadHttpResponse, AcceptedForms) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"HTTP/1.1 200\r\n\r\n", 200},                    // no reason phrase
      {"HTTP/1.0 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.1 599 \r\n\r\n", 599},                   // empty reason phrase
      {"HTTP/1.1 200 OK\nST: upnp:rootdevice\n\n", 200},  // bare LF line ends
      {"HTTP/1.1 200 OK\r\nX: a\r\n  b\r\n\r\n", 200},  // folded field
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.text;
  }
  // The line break and the blanks after it collapse to one space. The loop has already asserted
  // that this text parses, so the result is used unchecked.
  EXPECT_EQ(read("HTTP/1.1 200 OK\r\nX: a\r\n  b\r\n\r\n")->header("x"), "a b");
}

// The first two texts are well-formed messages that open with a request line, so the status line
// alone must rule them out.
TEST(ReadHttpResponse, RejectsWhatIsNotAResponse) {
  const char* cases[] = {
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:alive\r\n\r\n",
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",          // two-digit status
      "HTTP/1.1 2000 OK\r\n\r\n",        // four digits
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/1.1200 OK\r\n\r\n",          // no space after the version
      "HTTP/x.1 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nLOCATION: http://h/\r\n",  // no closing empty line
      "HTTP/1.1 200 OK",
      "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: empty name\r\n\r\n",
      " folded first\r\n\r\n",
      "",
  };
  for (const char* c : cases) EXPECT_FALSE(read(c).ok()) << c;
}

}  // namespace
}  // namespace sitekit::net

#pragma once
// The Expat set-up that every XML reader of the project shares: UTF-8 only,
// no external DTD, no entity declaration. A reader derives from StrictXml
// and gives Expat the StrictXml base as its user data.
#include <expat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sitekit::net {

class StrictXml {
 public:
  // nsSeparator != 0: a namespace-aware parser whose element names come as
  // URI, separator, local name (XML_ParserCreateNS).
  explicit StrictXml(char nsSeparator = 0);
  StrictXml(const StrictXml&) = delete;
  StrictXml& operator=(const StrictXml&) = delete;

  XML_Parser parser() const { return parser_.get(); }
  // Stops the parse with our own reason.
  void refuse(std::string why);
  // Marks the root element closed and stops the parse there: what follows
  // the document is not read.
  void rootClosed();
  // Parses doc in one go: the refusal, a syntax error, or success.
  Status parse(std::string_view doc);

  // The reader that user data points at, from inside a handler.
  template <typename Reader>
  static Reader& of(void* userData) {
    return static_cast<Reader&>(*static_cast<StrictXml*>(userData));
  }

 protected:
  ~StrictXml() = default;

 private:
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
  bool rootClosed_ = false;
  std::optional<std::string> refusal_;
};

}  // namespace sitekit::net

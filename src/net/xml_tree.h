#pragma once
// A strict, namespace-aware XML 1.0 reader (Expat) that keeps a whole small
// document as a tree: for SOAP, where the same element comes under any
// prefix and only its namespace URI tells what it is.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sitekit::net {

// An expanded name: namespace URI (empty: none) and local name.
struct XmlName {
  std::string_view ns;
  std::string_view local;
};

class XmlElement {
 public:
  std::string ns;     // the namespace URI, empty when the element has none
  std::string local;  // the local name
  // The character data (text and CDATA) directly inside the element, white
  // space kept; that of child elements is theirs.
  std::string text;
  std::vector<XmlElement> children;

  bool is(XmlName n) const { return ns == n.ns && local == n.local; }
  // The first child named n; null when there is none.
  const XmlElement* child(XmlName n) const;
  // Every child named n, in document order.
  std::vector<const XmlElement*> childrenNamed(XmlName n) const;
  // The element reached from here by one child per name (the first of each
  // name); null when a step is missing.
  const XmlElement* find(std::initializer_list<XmlName> path) const;
  // A QName written in content ("prefix:local" or "local", as in SOAP
  // fault codes and WS-Discovery Types) expanded with the namespace
  // declarations in force at this element; nullopt when its prefix is not
  // declared or the name is empty. The views point into qname and into
  // this element.
  std::optional<XmlName> expand(std::string_view qname) const;

  struct Scope;  // the namespace declarations in force
  std::shared_ptr<const Scope> scope;
};

struct XmlLimits {
  std::size_t maxElements = 4096;
  std::size_t maxDepth = 32;
};

// The document's root element with everything below it, read up to the end
// of the root (what follows it is not read). Only UTF-8 is read; a
// declaration of another encoding, an external DTD, any entity declaration
// and a document past limits are errors, as in decodeXmlFields.
Result<XmlElement> parseXmlTree(std::string_view doc, const XmlLimits& limits = {});

}  // namespace sitekit::net

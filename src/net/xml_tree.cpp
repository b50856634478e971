#include "net/xml_tree.h"

#include <utility>

#include "net/xml_strict.h"

namespace sitekit::net {

// The namespace declarations of one element, over those of its ancestors.
// Elements that declare nothing share their parent's scope.
struct XmlElement::Scope {
  std::shared_ptr<const Scope> parent;
  std::vector<std::pair<std::string, std::string>> decls;  // prefix ("" = default) -> URI

  std::optional<std::string_view> lookup(std::string_view prefix) const {
    for (const Scope* s = this; s != nullptr; s = s->parent.get()) {
      for (const auto& [p, uri] : s->decls) {
        if (p == prefix) return std::string_view(uri);
      }
    }
    return std::nullopt;
  }
};

namespace {

// Expat joins URI and local name with this byte: one that XML 1.0 allows in
// no document, not even as a character reference.
constexpr char kSep = '\x01';
constexpr std::string_view kXmlPrefixURI = "http://www.w3.org/XML/1998/namespace";

struct TreeReader : StrictXml {
  explicit TreeReader(const XmlLimits& l) : StrictXml(kSep), limits(l) {}

  const XmlLimits& limits;
  XmlElement root;
  std::vector<XmlElement*> open;  // the open elements, the root first
  std::size_t elements = 0;
  std::shared_ptr<const XmlElement::Scope> scope;  // in force at the innermost open element
  std::vector<std::pair<std::string, std::string>> pending;  // declared on the next element
};

void XMLCALL onNamespace(void* ud, const XML_Char* prefix, const XML_Char* uri) {
  auto& r = StrictXml::of<TreeReader>(ud);
  r.pending.emplace_back(prefix != nullptr ? prefix : "", uri != nullptr ? uri : "");
}

void XMLCALL onTreeStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto& r = StrictXml::of<TreeReader>(ud);
  if (++r.elements > r.limits.maxElements) {
    r.refuse("XML document with more than " + std::to_string(r.limits.maxElements) + " elements");
    return;
  }
  if (r.open.size() >= r.limits.maxDepth) {
    r.refuse("XML document nested deeper than " + std::to_string(r.limits.maxDepth) + " elements");
    return;
  }
  XmlElement* e = &r.root;
  if (!r.open.empty()) e = &r.open.back()->children.emplace_back();
  std::string_view n(name);
  if (std::size_t sep = n.find(kSep); sep != std::string_view::npos) {
    e->ns = n.substr(0, sep);
    e->local = n.substr(sep + 1);
  } else {
    e->local = n;
  }
  if (!r.pending.empty()) {
    auto s = std::make_shared<XmlElement::Scope>();
    s->parent = r.scope;
    s->decls = std::exchange(r.pending, {});
    r.scope = std::move(s);
  }
  e->scope = r.scope;
  r.open.push_back(e);
}

void XMLCALL onTreeEnd(void* ud, const XML_Char*) {
  auto& r = StrictXml::of<TreeReader>(ud);
  r.open.pop_back();
  if (r.open.empty()) {
    r.rootClosed();
    return;
  }
  r.scope = r.open.back()->scope;
}

void XMLCALL onTreeText(void* ud, const XML_Char* s, int len) {
  auto& r = StrictXml::of<TreeReader>(ud);
  if (!r.open.empty()) r.open.back()->text.append(s, static_cast<std::size_t>(len));
}

}  // namespace

const XmlElement* XmlElement::child(XmlName n) const {
  for (const auto& c : children) {
    if (c.is(n)) return &c;
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::childrenNamed(XmlName n) const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children) {
    if (c.is(n)) out.push_back(&c);
  }
  return out;
}

const XmlElement* XmlElement::find(std::initializer_list<XmlName> path) const {
  const XmlElement* e = this;
  for (const XmlName& n : path) {
    e = e->child(n);
    if (e == nullptr) return nullptr;
  }
  return e;
}

std::optional<XmlName> XmlElement::expand(std::string_view qname) const {
  std::string_view prefix;
  std::string_view name = qname;
  if (std::size_t colon = qname.find(':'); colon != std::string_view::npos) {
    prefix = qname.substr(0, colon);
    name = qname.substr(colon + 1);
    if (prefix.empty()) return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  if (prefix == "xml") return XmlName{kXmlPrefixURI, name};
  std::optional<std::string_view> uri = scope ? scope->lookup(prefix) : std::nullopt;
  // An unprefixed name with no default namespace in force has none.
  if (!uri && !prefix.empty()) return std::nullopt;
  return XmlName{uri.value_or(std::string_view{}), name};
}

Result<XmlElement> parseXmlTree(std::string_view doc, const XmlLimits& limits) {
  TreeReader r(limits);
  XML_SetNamespaceDeclHandler(r.parser(), onNamespace, nullptr);
  XML_SetElementHandler(r.parser(), onTreeStart, onTreeEnd);
  XML_SetCharacterDataHandler(r.parser(), onTreeText);
  SITEKIT_TRY(r.parse(doc));
  return std::move(r.root);
}

}  // namespace sitekit::net

#include "net/xml_fields.h"

#include <algorithm>

#include "net/xml_strict.h"

namespace sitekit::net {
namespace {

struct Decoder : StrictXml {
  std::span<const std::string_view> path;
  std::span<const std::string_view> fields;
  std::map<std::string, std::string> out;

  std::size_t depth = 0;     // open elements, the root being depth 1
  std::size_t onPath = 0;    // how many of the open elements follow path
  std::string* field = nullptr;  // the field being read, at depth fieldDepth
  std::size_t fieldDepth = 0;
};

std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto* d = &StrictXml::of<Decoder>(ud);
  std::size_t parent = d->depth++;
  if (parent == 0) {
    d->onPath = 1;  // the root, whatever its name
    return;
  }
  std::string_view local = localName(name);
  if (d->onPath != parent) return;
  if (parent <= d->path.size()) {
    if (local == d->path[parent - 1]) d->onPath = d->depth;
  } else if (parent == d->path.size() + 1 &&
             std::find(d->fields.begin(), d->fields.end(), local) != d->fields.end()) {
    d->field = &d->out[std::string(local)];
    d->field->clear();  // a later occurrence replaces an earlier one
    d->fieldDepth = d->depth;
  }
}

void XMLCALL onEnd(void* ud, const XML_Char*) {
  auto* d = &StrictXml::of<Decoder>(ud);
  if (d->field != nullptr && d->fieldDepth == d->depth) d->field = nullptr;
  if (d->onPath == d->depth) --d->onPath;
  if (--d->depth == 0) d->rootClosed();
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
  auto* d = &StrictXml::of<Decoder>(ud);
  // Only the field element's own text: not that of elements nested in it.
  if (d->field != nullptr && d->depth == d->fieldDepth) d->field->append(s, static_cast<std::size_t>(len));
}

}  // namespace

Result<std::map<std::string, std::string>> decodeXmlFields(
    std::string_view doc, std::span<const std::string_view> path,
    std::span<const std::string_view> fields) {
  Decoder d;
  d.path = path;
  d.fields = fields;
  XML_SetElementHandler(d.parser(), onStart, onEnd);
  XML_SetCharacterDataHandler(d.parser(), onText);
  SITEKIT_TRY(d.parse(doc));
  return std::move(d.out);
}

}  // namespace sitekit::net

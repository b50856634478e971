#include "net/xml_fields.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "base/text.h"

namespace sitekit::net {
namespace {

struct Decoder {
  XML_Parser parser = nullptr;
  std::span<const std::string_view> path;
  std::span<const std::string_view> fields;
  std::map<std::string, std::string> out;

  std::size_t depth = 0;     // open elements, the root being depth 1
  std::size_t onPath = 0;    // how many of the open elements follow path
  std::string* field = nullptr;  // the field being read, at depth fieldDepth
  std::size_t fieldDepth = 0;
  bool rootClosed = false;
  std::optional<std::string> refusal;  // our own reason to stop

  void refuse(std::string why) {
    refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void XMLCALL onDecl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
  auto* d = static_cast<Decoder*>(ud);
  if (encoding != nullptr && !equalsNoCase(encoding, "utf-8")) {
    d->refuse("XML document in encoding \"" + std::string(encoding) + "\": only UTF-8 is read");
  }
}

// A bare DOCTYPE is well-formed and harmless; what makes one dangerous is an
// external subset (a document fetched from elsewhere) or an entity
// declaration (text expansion, "billion laughs").
void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid, int) {
  if (sysid != nullptr || pubid != nullptr) {
    static_cast<Decoder*>(ud)->refuse("XML document with an external DTD");
  }
}

void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<Decoder*>(ud)->refuse("XML document with an entity declaration");
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto* d = static_cast<Decoder*>(ud);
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
  auto* d = static_cast<Decoder*>(ud);
  if (d->field != nullptr && d->fieldDepth == d->depth) d->field = nullptr;
  if (d->onPath == d->depth) --d->onPath;
  if (--d->depth == 0) {
    d->rootClosed = true;
    XML_StopParser(d->parser, XML_FALSE);
  }
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
  auto* d = static_cast<Decoder*>(ud);
  // Only the field element's own text: not that of elements nested in it.
  if (d->field != nullptr && d->depth == d->fieldDepth) d->field->append(s, static_cast<std::size_t>(len));
}

}  // namespace

Result<std::map<std::string, std::string>> decodeXmlFields(
    std::string_view doc, std::span<const std::string_view> path,
    std::span<const std::string_view> fields) {
  if (doc.size() > INT_MAX) return makeError("XML document too large");
  // The encoding given here overrides the declared one: no conversion is
  // ever done, and onDecl refuses documents that declare another.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  if (!parser) return makeError("XML parser: out of memory");
  Decoder d;
  d.parser = parser.get();
  d.path = path;
  d.fields = fields;
  XML_SetUserData(parser.get(), &d);
  XML_SetXmlDeclHandler(parser.get(), onDecl);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  XML_Status st = XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), XML_TRUE);
  if (d.refusal) return Error(*d.refusal);
  if (st == XML_STATUS_ERROR && !(d.rootClosed && XML_GetErrorCode(parser.get()) == XML_ERROR_ABORTED)) {
    return makeError("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(parser.get()),
                     XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
  return std::move(d.out);
}

}  // namespace sitekit::net

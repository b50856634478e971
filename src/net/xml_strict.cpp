#include "net/xml_strict.h"

#include <climits>

#include "base/text.h"

namespace sitekit::net {
namespace {

void XMLCALL onDecl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
  if (encoding != nullptr && !equalsNoCase(encoding, "utf-8")) {
    StrictXml::of<StrictXml>(ud).refuse("XML document in encoding \"" + std::string(encoding) +
                                        "\": only UTF-8 is read");
  }
}

// A bare DOCTYPE is well-formed and harmless; what makes one dangerous is an
// external subset (a document fetched from elsewhere) or an entity
// declaration (text expansion, "billion laughs").
void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid,
                       int) {
  if (sysid != nullptr || pubid != nullptr) {
    StrictXml::of<StrictXml>(ud).refuse("XML document with an external DTD");
  }
}

void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  StrictXml::of<StrictXml>(ud).refuse("XML document with an entity declaration");
}

// The encoding given here overrides the declared one: no conversion is ever
// done, and onDecl refuses documents that declare another.
XML_Parser create(char nsSeparator) {
  return nsSeparator != 0 ? XML_ParserCreateNS("UTF-8", nsSeparator) : XML_ParserCreate("UTF-8");
}

}  // namespace

StrictXml::StrictXml(char nsSeparator) : parser_(create(nsSeparator), &XML_ParserFree) {
  if (!parser_) return;
  XML_SetUserData(parser_.get(), this);
  XML_SetXmlDeclHandler(parser_.get(), onDecl);
  XML_SetStartDoctypeDeclHandler(parser_.get(), onDoctype);
  XML_SetEntityDeclHandler(parser_.get(), onEntityDecl);
}

void StrictXml::refuse(std::string why) {
  if (refusal_) return;
  refusal_ = std::move(why);
  XML_StopParser(parser_.get(), XML_FALSE);
}

void StrictXml::rootClosed() {
  rootClosed_ = true;
  XML_StopParser(parser_.get(), XML_FALSE);
}

Status StrictXml::parse(std::string_view doc) {
  if (!parser_) return makeError("XML parser: out of memory");
  if (doc.size() > INT_MAX) return makeError("XML document too large");
  XML_Status st = XML_Parse(parser_.get(), doc.data(), static_cast<int>(doc.size()), XML_TRUE);
  if (refusal_) return Error(*refusal_);
  if (st == XML_STATUS_ERROR &&
      !(rootClosed_ && XML_GetErrorCode(parser_.get()) == XML_ERROR_ABORTED)) {
    return makeError("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(parser_.get()),
                     XML_ErrorString(XML_GetErrorCode(parser_.get())));
  }
  return {};
}

}  // namespace sitekit::net

#pragma once
// A strict XML 1.0 reader (Expat) that takes the text of a few named child
// elements from a document and ignores everything else.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sitekit::net {

// The documents that device descriptions and info pages send, read up to
// the end of the root element (what follows it is not read). Elements are
// matched by local name; the root's name is not looked at. path names the
// elements leading from the root, child by child, to the parent of the
// fields (empty: the root itself). Each field named in fields receives the
// character data (text and CDATA) directly inside its element, white space
// kept; a repeated element overwrites its field. Fields absent from the
// document are absent from the result. Only UTF-8 is read; a declaration of
// another encoding, an external DTD and any entity declaration are errors
// (a DOCTYPE without them is read).
Result<std::map<std::string, std::string>> decodeXmlFields(
    std::string_view doc, std::span<const std::string_view> path,
    std::span<const std::string_view> fields);

}  // namespace sitekit::net

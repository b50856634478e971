#include "model/watch.h"

namespace sitekit::model {

const char* watchEventName(WatchEventKind k) {
  switch (k) {
    case WatchEventKind::found: return "found";
    case WatchEventKind::changed: return "changed";
    case WatchEventKind::gone: return "gone";
  }
  return "found";
}

}  // namespace sitekit::model

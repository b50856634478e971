#include "net/event_loop.h"

namespace sitekit::net {

std::vector<EventLoop::Form> EventLoop::forms() {
#if defined(__linux__)
  return {Form::epoll, Form::poll};
#elif defined(SITEKIT_HAVE_KQUEUE)
  return {Form::kqueue, Form::poll};
#else
  return {Form::poll};
#endif
}

const char* EventLoop::name(Form f) {
  switch (f) {
    case Form::poll:
      return "poll";
    case Form::epoll:
      return "epoll";
    case Form::kqueue:
      return "kqueue";
  }
  return "?";
}

Result<std::unique_ptr<EventLoop>> EventLoop::open(Form f) {
  switch (f) {
    case Form::poll:
      return openPollLoop();
#if defined(__linux__)
    case Form::epoll:
      return openEpollLoop();
#endif
#if defined(SITEKIT_HAVE_KQUEUE)
    case Form::kqueue:
      return openKqueueLoop();
#endif
    default:
      break;
  }
  return makeError("no {} on this system", name(f));
}

}  // namespace sitekit::net

#pragma once
// The bytes that the reply bodies of many exchanges under way may hold
// together. Each exchange has its own limit on its body; a budget bounds the
// sum, so that memory stays bounded however many hosts answer with large or
// endless bodies at once.
//
// When a body asks for more than is left, the budget drops the largest body
// held and its exchange fails: the newcomer when it holds the most itself,
// otherwise the holder of the most, until there is room. So a small answer
// is never the one given up while a larger body is held.
//
// Not shared between tasks: the exchanges of one budget run on one task
// (one HttpMulti), and the budget outlives them.
#include <cstddef>
#include <string>
#include <vector>

namespace sitekit::net {

class BodyShare;

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  std::size_t limit() const { return limit_; }
  // Bytes the bodies hold now, and the most they ever held together.
  std::size_t used() const { return used_; }
  std::size_t peak() const { return peak_; }

 private:
  friend class BodyShare;
  // Room for n more bytes of s's body; false when s is dropped instead.
  bool take(BodyShare& s, std::size_t n);
  void give(BodyShare& s);

  std::size_t limit_;
  std::size_t used_ = 0;
  std::size_t peak_ = 0;
  std::vector<BodyShare*> holders_;  // the shares that hold bytes
};

// One body's part of a budget: the memory it takes, which its owner takes
// before the body grows. The body is the string the exchange writes its
// reply into; when the budget drops it, it is emptied and its memory freed
// at once.
class BodyShare {
 public:
  // Without a budget (null) every take succeeds (and is counted).
  BodyShare(BodyBudget* budget, std::string* body) : budget_(budget), body_(body) {}
  ~BodyShare() { reset(); }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;

  // Room for n more bytes; false once the budget has dropped this body.
  bool take(std::size_t n);
  // Whether the budget dropped this body (until reset).
  bool dropped() const { return dropped_; }
  // Gives back what it holds, for a new body in the same string.
  void reset();
  std::size_t held() const { return held_; }

 private:
  friend class BodyBudget;
  BodyBudget* budget_;
  std::string* body_;
  std::size_t held_ = 0;
  bool dropped_ = false;
};

}  // namespace sitekit::net

#include "net/body_budget.h"

#include <algorithm>

namespace sitekit::net {

bool BodyBudget::take(BodyShare& s, std::size_t n) {
  while (n > limit_ - used_) {  // used_ never exceeds limit_
    auto largest = std::max_element(
        holders_.begin(), holders_.end(),
        [](const BodyShare* a, const BodyShare* b) { return a->held_ < b->held_; });
    // Ties go to the newcomer: it is the one that asks for more.
    BodyShare* victim =
        largest != holders_.end() && (*largest)->held_ > s.held_ + n ? *largest : &s;
    give(*victim);
    std::string().swap(*victim->body_);
    victim->dropped_ = true;
    if (victim == &s) return false;
  }
  if (s.held_ == 0) holders_.push_back(&s);
  s.held_ += n;
  used_ += n;
  peak_ = std::max(peak_, used_);
  return true;
}

void BodyBudget::give(BodyShare& s) {
  if (s.held_ == 0) return;
  used_ -= s.held_;
  s.held_ = 0;
  holders_.erase(std::find(holders_.begin(), holders_.end(), &s));
}

bool BodyShare::take(std::size_t n) {
  if (dropped_) return false;
  if (n == 0) return true;
  if (budget_ != nullptr) return budget_->take(*this, n);
  held_ += n;
  return true;
}

void BodyShare::reset() {
  if (budget_ != nullptr) budget_->give(*this);
  held_ = 0;
  dropped_ = false;
}

}  // namespace sitekit::net

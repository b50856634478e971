#pragma once
// The identification chain: vendor probes in a fixed order, then the
// default identification, which always yields a record.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discover/device.h"
#include "discover/query.h"

namespace sitekit::discover {

struct StepOutcome;

// A step that waits for the reply to a question to the device; then finish,
// given the reply (whatever its status) or the exchange's error, goes on as
// the step began: with a record, by not claiming the device, or with its
// next question.
struct Asking {
  Question question;
  std::function<StepOutcome(Result<net::HttpResponse> reply)> finish;
};

// How one step of the chain begins, and how it goes on after each reply:
// not claiming the device (monostate), a record that claims it, or a
// question whose reply decides.
struct StepOutcome : std::variant<std::monostate, Device, Asking> {
  using variant::variant;
};

// The Asking of a step that asks one question and then ends: decide gets
// what queryDevice makes of the reply (the body of a 200 reply, else an
// error); a record claims the device, none hands it to the next step.
Asking askOnce(Question q, std::function<std::optional<Device>(Result<std::string> body)> decide);

// One identification step: a record claims the device and ends the chain;
// none hands it to the next step. Steps never fail and keep no state. Each
// asks the device one question at a time, so that whoever runs the chain
// decides how questions to many devices overlap.
using IdentifyStep = StepOutcome (*)(const RawDevice& rd);

// A step run to its end, its questions (if any) asked one after the other
// with ask.
std::optional<Device> runStep(IdentifyStep step, const RawDevice& rd);

// A step with the name that reports give it.
struct NamedStep {
  const char* name;
  IdentifyStep step;
};

// The vendor probes, in the order the chain tries them.
const std::vector<NamedStep>& vendorProbes();

// One raw device on its way through the chain: the vendor probes in order,
// then processDefaultDevice. It stops at each question, which its runner
// asks and answers. rd must outlive it.
class Chain {
 public:
  // Logs "Processing raw device".
  explicit Chain(const RawDevice& rd);
  // Runs steps until the device has its record (true: takeRecord()) or a
  // step waits for the answer to question() (false: answer() it).
  bool advance();
  const Question& question() const { return asking_->question; }
  // The reply to question() for the waiting step; then advance() again.
  void answer(Result<net::HttpResponse> reply);
  // The record, once advance() has returned true; identifiedBy names the
  // step ("default" for the last).
  Device takeRecord() { return std::move(*record_); }

 private:
  void claim(Device d, const char* by);
  // Takes what the current step says: true when it claims the device or
  // asks a question, false when it hands the device on.
  bool take(StepOutcome o);

  const RawDevice& rd_;
  std::size_t next_ = 0;  // the next vendor probe to try
  std::optional<Asking> asking_;
  std::optional<Device> record_;
};

// The first record a vendor probe returns, else processDefaultDevice(rd);
// identifiedBy names the step ("default" for the last). Questions are asked
// one after the other, on the calling task.
Device processRawDevice(const RawDevice& rd);

// A record from what the discovery record itself says; never fails.
Device processDefaultDevice(const RawDevice& rd);

struct Extracted {
  std::string match;                // the first value matchFn accepted, or empty
  std::vector<std::string> others;  // every other value, in order
};
// Chooses the first value that matchFn accepts; the rest are the others.
Extracted extract(const std::vector<std::string>& values,
                  const std::function<bool(const std::string&)>& matchFn);

// rd's address as queryDevice takes it: with its zone, if it has one.
std::string queryHost(const RawDevice& rd);

// The manufacturer of a UPnP or DNS-SD raw device; nullopt for other kinds.
std::optional<std::string_view> manufacturerOf(const RawDevice& rd);

// The extract test of the default identification: any address but a
// link-local unicast one.
bool notLinkLocal(const std::string& ip);


}  // namespace sitekit::discover

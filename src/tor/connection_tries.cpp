/*
 * Forwards events to the sender behind the gate and records what the current try came to. beginTry
 * clears the last outcome, send records the next one and awaitOutcome blocks until it is there or
 * the gate closes. beginTry has to come before the try's events, or awaitOutcome would return the
 * old outcome at once. One mutex guards all the state.
 */
#include "tor/connection_tries.h"

namespace velmora {
namespace {

// A missing key and a value that is not text both give "", so an incomplete event does not throw.
std::string textOf(const Event& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end()) return "";
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? *text : "";
}

TriesGate::Outcome outcomeOf(TriesGate::Outcome::Kind kind, std::string message = "",
                             std::string verdict = "", std::string cause = "") {
  TriesGate::Outcome outcome;
  outcome.kind = kind;
  outcome.verdict = std::move(verdict);
  outcome.cause = std::move(cause);
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

void TriesGate::send(const Event& event) {
  MutexLock lock(mu_);
  if (closed_) return;
  const std::string name = textOf(event, "event");
  // The first outcome stands: an error that follows a verdict does not replace it.
  if (trying_ && !outcome_) {
    if (name == "ready") {
      outcome_ = outcomeOf(Outcome::Kind::ready);
    } else if (name == "verdict") {
      outcome_ = outcomeOf(Outcome::Kind::verdict, textOf(event, "message"),
                           textOf(event, "verdict"), textOf(event, "cause"));
    } else if (name == "error") {
      outcome_ = outcomeOf(Outcome::Kind::error, textOf(event, "message"));
    }
    if (outcome_) changed_.notify_all();
  }
  // A try's error is the tries' to report.
  if (trying_ && name == "error") return;
  // The lock is still held, so awaitOutcome cannot return with an outcome before its event has
  // been handed on here.
  to_.send(event);
}

bool TriesGate::sendOwn(const Event& event) {
  MutexLock lock(mu_);
  if (closed_) return false;
  to_.send(event);
  return true;
}

void TriesGate::close() {
  MutexLock lock(mu_);
  closed_ = true;
  // Wakes a waiting awaitOutcome, which would otherwise sleep on if the try sends nothing more.
  changed_.notify_all();
}

bool TriesGate::closed() {
  MutexLock lock(mu_);
  return closed_;
}

void TriesGate::beginTry() {
  MutexLock lock(mu_);
  outcome_.reset();
}

TriesGate::Outcome TriesGate::awaitOutcome() {
  MutexLock lock(mu_);
  changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return closed_ || outcome_.has_value(); });
  // A ready that went out before a stop closed the gate still shows the way
  // that worked; anything else the stop makes moot.
  if (outcome_ && outcome_->kind == Outcome::Kind::ready) return *outcome_;
  if (closed_) return outcomeOf(Outcome::Kind::closed);
  return *outcome_;
}

void TriesGate::endTries() {
  MutexLock lock(mu_);
  // From here on send records no outcomes either, so awaitOutcome is of use only before this.
  trying_ = false;
}

bool TriesGate::trying() {
  MutexLock lock(mu_);
  return trying_;
}

}  // namespace velmora

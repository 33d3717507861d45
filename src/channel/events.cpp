#include "channel/events.h"

namespace velmora::events {

Event progress(std::int64_t percent, std::string summary) {
  return {{"event", "progress"}, {"percent", percent}, {"summary", std::move(summary)}};
}

Event ready(std::int64_t socksPort) { return {{"event", "ready"}, {"socksPort", socksPort}}; }

Event error(std::string message) { return {{"event", "error"}, {"message", std::move(message)}}; }

Event stopped() { return {{"event", "stopped"}}; }

Event status(const TorStatus& tor) {
  return {{"event", "status"},          {"running", tor.running},     {"ready", tor.ready},
          {"connected", tor.connected}, {"socksPort", tor.socksPort}, {"percent", tor.percent}};
}

Event connectionLost(std::string reason) {
  return {{"event", "connection"}, {"connected", false}, {"reason", std::move(reason)}};
}

Event connectionBack() { return {{"event", "connection"}, {"connected", true}}; }

Event problem(BootstrapProblem problem) {
  return {{"event", "problem"},
          {"percent", problem.percent},
          {"phase", std::move(problem.phase)},
          {"summary", std::move(problem.summary)},
          {"warning", std::move(problem.warning)},
          {"reason", std::move(problem.reason)},
          {"recommendation", std::move(problem.recommendation)}};
}

Event verdict(std::string verdict, std::string cause, std::string message) {
  return {{"event", "verdict"},
          {"verdict", std::move(verdict)},
          {"cause", std::move(cause)},
          {"message", std::move(message)}};
}

Event attempt(std::string way, std::int64_t number, std::string source) {
  Event event{{"event", "attempt"}, {"way", std::move(way)}, {"number", number}};
  if (!source.empty()) event.emplace("source", std::move(source));
  return event;
}

Event forgotten(bool remembered) { return {{"event", "forgotten"}, {"remembered", remembered}}; }

Event version(std::string helperVersion, std::string torVersion) {
  return {
      {"event", "version"}, {"version", std::move(helperVersion)}, {"tor", std::move(torVersion)}};
}

Event identityChanged() { return {{"event", "identity"}, {"ok", true}}; }

Event identityFailed(std::string message) {
  return {{"event", "identity"}, {"ok", false}, {"message", std::move(message)}};
}

Event distributorAnswer(std::string request, Event members) {
  members.insert_or_assign("event", std::move(request));
  members.insert_or_assign("ok", true);
  return members;
}

Event distributorFailed(std::string request, std::string message) {
  return {{"event", std::move(request)}, {"message", std::move(message)}, {"ok", false}};
}

}  // namespace velmora::events

/*
 * Checks requests to the bridge distributor on the caller's thread and carries them out on a
 * worker thread. take() tests the slot, the proxy and the request's members, starts the worker
 * when first needed, and posts a copy of the request to it. answer() then builds a route, asks,
 * and sends either the answer or the failure to the sender. It unwraps members without testing
 * them again, so it relies on take() having let the request through. The slot and the options are
 * set up in the constructor and only read afterwards, by both threads.
 */
#include "tor/distributor_desk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/log.h"
#include "base/path.h"
#include "platform/file_system.h"
#include "tor/builtin_bridges.h"
#include "tor/network_settings.h"

namespace velmora {
namespace {

constexpr std::string_view kSettings = "circumventionSettings";
constexpr std::string_view kDefaults = "circumventionDefaults";
constexpr std::string_view kCountries = "circumventionCountries";
constexpr std::string_view kRefresh = "refreshBuiltinBridges";
constexpr std::string_view kChallenge = "requestBridges";
constexpr std::string_view kSolution = "solveChallenge";
// handles() looks commands up here, and answer() treats whatever none of its branches names as
// solveChallenge. A command added here needs its own branch there, and its checks in checkMembers.
constexpr std::string_view kRequests[] = {kSettings, kDefaults, kCountries, kRefresh, kChallenge, kSolution};

// The kinds of bridges the distributor hands out to one person.
constexpr std::string_view kOwnBridgeTransports[] = {"obfs4", "webtunnel"};

std::string today() {
  // system_clock counts in UTC, so the day changes at midnight UTC, not local midnight.
  const std::chrono::year_month_day date{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

Result<std::string> checkOwnBridgeTransport(const RequestMember<std::string>& member) {
  // A member has two layers: it is empty when the request did not give it, and otherwise holds a
  // value or the error found in it. Only the first case gets the default.
  if (!member) return std::string("obfs4");
  if (!*member) return std::unexpected(member->error());
  for (std::string_view transport : kOwnBridgeTransports) {
    if (**member == transport) return **member;
  }
  return fail("transport must be \"obfs4\" or \"webtunnel\"");
}

Result<std::string> required(const RequestMember<std::string>& member, const std::string& name) {
  if (!member) return fail("give the " + name);
  if (!*member) return std::unexpected(member->error());
  // An empty string is refused with the same message as a missing member.
  if ((*member)->empty()) return fail("give the " + name);
  return **member;
}

Result<std::optional<Proxy>> checkProxy(const NetworkRequest& request) {
  // Copying the proxy alone into a fresh request keeps the other network members from affecting
  // this check.
  NetworkRequest proxyOnly;
  proxyOnly.proxy = request.proxy;
  auto settings = checkNetworkSettings(proxyOnly);
  if (!settings) return std::unexpected(settings.error());
  return settings->proxy;
}

// What does not pass is refused before anything is asked.
Result<void> checkMembers(std::string_view cmd, const Request& request) {
  if (cmd == kSettings) {
    // Only the verdict matters here; answer() calls checkCountry again on the same request to get
    // the value.
    auto country = checkCountry(request.network.country);
    if (!country) return std::unexpected(country.error());
    return {};
  }
  // The remaining commands have no members to check beyond the proxy, which take() has dealt with
  // by now.
  if (cmd != kChallenge && cmd != kSolution) return {};
  if (auto transport = checkOwnBridgeTransport(request.bridge.transport); !transport) {
    return std::unexpected(transport.error());
  }
  if (cmd == kChallenge) return {};
  if (auto challenge = required(request.bridge.challenge, "challenge"); !challenge) {
    return std::unexpected(challenge.error());
  }
  if (auto solution = required(request.bridge.solution, "solution"); !solution) {
    return std::unexpected(solution.error());
  }
  return {};
}

EventObjects settingsObjects(const distributor::CircumventionSettings& settings) {
  EventObjects objects;
  for (const auto& setting : settings.settings) {
    Event members{{"source", setting.source}, {"type", setting.type}};
    // With no bridge lines the member is left out, not sent as an empty list.
    if (!setting.lines.empty()) members.emplace("bridges", setting.lines);
    objects.push_back({std::move(members)});
  }
  return objects;
}

Event settingsMembers(const distributor::CircumventionSettings& settings) {
  Event members{{"settings", settingsObjects(settings)}};
  if (settings.country) members.emplace("country", *settings.country);
  return members;
}

std::string bridgeCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " bridge" : " bridges");
}

}  // namespace

bool DistributorDesk::handles(const std::string& cmd) {
  return std::find(std::begin(kRequests), std::end(kRequests), cmd) != std::end(kRequests);
}

DistributorDesk::DistributorDesk(Result<SlotFiles> slot, EventSender& sender, DistributorDeskOptions options)
    : slot_(std::move(slot)), sender_(sender), options_(std::move(options)) {
  // Reads the member slot_, because the parameter has been moved from. The slot may hold an error
  // here, but take() then refuses every request before the route is used.
  if (!options_.asks) options_.asks = bundleDistributorAsks(options_.bundleDir, slot_);
}

void DistributorDesk::take(const Request& request) {
  const std::string cmd = request.Cmd;
  auto refuse = [&](const Error& error) {
    logger::log("distributor: " + cmd + " refused: " + error.message());
    sender_.send(events::distributorFailed(cmd, error.message()));
  };
  // Must come first: answer() reads the state folder from slot_ without testing it.
  if (!slot_) return refuse(slot_.error());
  auto proxy = checkProxy(request.network);
  if (!proxy) return refuse(proxy.error());
  if (auto checked = checkMembers(cmd, request); !checked) return refuse(checked.error());
  // Reached only by a request that passed its checks. If the start fails, thread_ stays null and
  // the next request tries again.
  if (!thread_) {
    auto started = WorkerThread::start(options_.startThread);
    if (!started) return refuse(started.error());
    thread_ = std::move(*started);
  }
  logger::log("distributor: asking (" + cmd + ")");
  // The command, request and proxy are captured by copy, since the caller's request may be gone by
  // the time the worker gets to it.
  thread_->post([this, cmd, request, proxy = *proxy] { answer(cmd, request, proxy); });
}

void DistributorDesk::answer(const std::string& cmd, const Request& request, const std::optional<Proxy>& proxy) {
  // Called on the spot, so that each step can return its error early while logging and replying
  // happen once, below.
  auto reply = [&]() -> Result<std::pair<Event, std::string>> {
    // The route is made anew for each request, because each may name a different proxy.
    auto ask = options_.asks(proxy, options_.bound);
    if (!ask) return std::unexpected(ask.error());
    if (cmd == kSettings || cmd == kDefaults) {
      auto settings = cmd == kSettings ? askSettings(*ask, *checkCountry(request.network.country))
                                       : askDefaults(*ask);
      if (!settings) return std::unexpected(settings.error());
      return std::pair{settingsMembers(*settings), std::to_string(settings->settings.size()) + " settings"};
    }
    if (cmd == kCountries) {
      auto countries = askCountries(*ask);
      if (!countries) return std::unexpected(countries.error());
      // Counted before the list is moved into the event, which would leave nothing reliable to
      // count.
      const std::size_t count = countries->size();
      return std::pair{Event{{"countries", std::move(*countries)}}, std::to_string(count) + " countries"};
    }
    if (cmd == kRefresh) {
      auto text = askBuiltinBridges(*ask, today());
      if (!text) return std::unexpected(text.error());
      // The file is written before the reply is made, so success is reported only once the new
      // bridges are stored; a failed write becomes the request's failure.
      if (auto saved = platform::replaceFile(refreshedBuiltinBridgesFile(slot_->stateDir), text->text); !saved) {
        return std::unexpected(saved.error());
      }
      return std::pair{Event{{"bridges", static_cast<std::int64_t>(text->count)}, {"transports", text->transports}},
                       bridgeCount(text->count)};
    }
    const std::string transport = *checkOwnBridgeTransport(request.bridge.transport);
    if (cmd == kChallenge) {
      auto challenge = askChallenge(*ask, transport);
      if (!challenge) return std::unexpected(challenge.error());
      return std::pair{Event{{"challenge", challenge->challenge}, {"image", challenge->image},
                             {"transport", transport}},
                       "a picture"};
    }
    // The double dereference goes through both layers of the member and is valid only because
    // checkMembers required a value in each.
    auto bridges = askBridges(*ask, transport, **request.bridge.challenge, **request.bridge.solution);
    if (!bridges) return std::unexpected(bridges.error());
    const std::size_t count = bridges->size();
    return std::pair{Event{{"bridges", std::move(*bridges)}}, bridgeCount(count)};
  }();
  if (!reply) {
    logger::log("distributor: " + cmd + " failed: " + reply.error().message());
    sender_.send(events::distributorFailed(cmd, reply.error().message()));
    return;
  }
  // The log gets just the short summary, such as "2 bridges"; the content goes only to the sender.
  logger::log("distributor: " + cmd + " answered (" + reply->second + ")");
  sender_.send(events::distributorAnswer(cmd, std::move(reply->first)));
}

}  // namespace velmora

#pragma once

// The built helper started as a browser starts it: pipes on stdin and stdout,
// frames both ways. Events are read on a thread, so a test can wait for the
// next one with a bound instead of blocking forever on a helper that hangs.
// A test that needs the output pipe in its own hands (to let it fill, or to
// close it) starts the reading later, or never.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/frame.h"  // frameOf, for the tests' writeRaw
#include "platform/child_process.h"
#include "platform/file.h"

namespace velmora::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The status of a helper that never launched Tor.
inline const std::string kIdleStatus =
    R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})";

// The start of every status reply of a helper whose Tor is not ready.
inline const std::string kUnreadyStatusStart = R"({"connected":false,"event":"status")";

// Whether `event` is a status reply; its first key is "connected", not "event".
inline bool isStatusEvent(const std::string& event) {
  return event.starts_with(R"({"connected":)") &&
         event.find(R"(,"event":"status",)") != std::string::npos;
}

class HelperProcess {
 public:
  enum class Reading { atOnce, onRequest };

  // Through a launcher when one is given (its program and arguments, the
  // helper's path last), such as a shell that closes a descriptor first.
  // Its standard error goes to `errorFile` when one is named, else nowhere.
  explicit HelperProcess(const Environment& environment, const std::string& workingDirectory = "",
                         const std::vector<std::string>& launcher = {},
                         Reading reading = Reading::atOnce, const std::string& errorFile = "");
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes one request frame with this body.
  void request(std::string_view body);
  // Writes bytes as they are: partial or malformed frames, or many frames at once.
  void writeRaw(std::string_view bytes);
  // Ends the helper's standard input, as a disconnecting extension does.
  void closeInput();

  // The read end of the helper's standard output, before reading starts.
  const platform::File& output() const { return output_; }
  // Closes that read end, as a browser that stops listening does; only
  // before reading starts.
  void closeOutput();
  // Reads frames on the thread from now on (Reading::onRequest).
  void startReading();
  // Reads the next event on the calling thread, taking no byte beyond it;
  // only before reading starts. nullopt when the output ended.
  std::optional<std::string> readEventHere();

  // The body of the next event; nullopt when the output ended or nothing came
  // within the bound.
  std::optional<std::string> nextEvent(std::chrono::seconds bound = std::chrono::seconds(30));
  // The next event whose body starts with `prefix`, skipping others.
  std::optional<std::string> nextEventStartingWith(
      std::string_view prefix, std::chrono::seconds bound = std::chrono::seconds(30));
  // Whether the output has ended (after all its events were taken).
  bool outputEnded(std::chrono::seconds bound = std::chrono::seconds(30));
  // Waits until `count` events arrived in all; false when the output ended
  // first or after `bound`.
  bool waitForEvents(std::size_t count, std::chrono::seconds bound);
  // Every event that arrived, taken or not, in order.
  std::vector<std::string> events();

  // Waits for the helper to exit: no error for status 0.
  Result<void> wait();
  platform::Process& process() { return *process_; }

 private:
  void readFrames();

  platform::File input_;
  platform::File output_;  // read on reader_ once it runs
  std::unique_ptr<platform::Process> process_;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mu_
  std::size_t taken_ = 0;            // guarded by mu_; events handed out by nextEvent
  bool ended_ = false;               // guarded by mu_
};

// Starts Tor, waits until it is ready and asks for a new identity. False when
// ready never came.
bool startAndAskForNewIdentity(HelperProcess& helper);

// Sends the request and checks the reply that comes next: the whole reply
// when `reply` ends the object, else its start.
void expectReply(HelperProcess& helper, const std::string& request, const std::string& reply);

struct Exchange {
  std::string request;
  std::string reply;
};
void expectReplies(HelperProcess& helper, const std::vector<Exchange>& exchanges);

}  // namespace velmora::testing

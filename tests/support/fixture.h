#pragma once

// A private state directory and Tor bundle per test, with the Tor stand-in
// installed as the bundle's Tor and acting out a script.

#include <filesystem>
#include <string>

#include "helper_process.h"

namespace velmora::testing {

class Fixture {
 public:
  explicit Fixture(const std::string& name);
  ~Fixture();
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path stateDir() const { return root_ / "state"; }
  std::filesystem::path bundleDir() const { return root_ / "bundle"; }
  std::filesystem::path torPath() const;
  // A file under the root, as UTF-8 text (for scripts and comparisons).
  std::string path(const std::string& name) const;

  // Installs the stand-in with this script. Without a call, the bundle has no Tor.
  void installTor(const std::string& script);
  // The environment that points the helper at this state directory and bundle.
  Environment environment() const;

  std::string log() const;
  // Waits until the file exists (the stand-in's `touch` and `record`).
  bool waitForFile(const std::string& name,
                   std::chrono::seconds bound = std::chrono::seconds(30)) const;
  std::string readFile(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

std::string utf8(const std::filesystem::path& path);
std::filesystem::path fromUtf8(const std::string& text);

// The text as it stands inside a JSON string of an event.
std::string jsonText(const std::string& text);

// Waits until `predicate` holds, checking every few milliseconds; false when
// the bound passed first. For facts of other processes that nothing signals.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velmora::testing

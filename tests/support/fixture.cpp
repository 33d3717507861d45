#include "fixture.h"

#include "channel/event.h"
#include "platform/system.h"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::testing {

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string jsonText(const std::string& text) {
  const std::string quoted = encodeJsonString(text);
  return quoted.substr(1, quoted.size() - 2);
}

Fixture::Fixture(const std::string& name) {
  std::random_device random;
  root_ =
      std::filesystem::temp_directory_path() / ("velmora-" + name + "-" + std::to_string(random()));
  std::filesystem::create_directories(bundleDir());
}

Fixture::~Fixture() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path Fixture::torPath() const {
  return bundleDir() / "tor" / (std::string("tor") + std::string(platform::kExecutableSuffix));
}

std::string Fixture::path(const std::string& name) const { return utf8(root_ / name); }

void Fixture::installTor(const std::string& script) {
  std::filesystem::create_directories(torPath().parent_path());
  std::filesystem::copy_file(VELMORA_TORDOUBLE_PATH, torPath(),
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(root_ / "script.txt", std::ios::binary) << script;
}

Environment Fixture::environment() const {
  return {{"VELMORA_TOR_STATE", utf8(stateDir())},
          {"VELMORA_TOR_BUNDLE", utf8(bundleDir())},
          {"VELMORA_TORDOUBLE_SCRIPT", utf8(root_ / "script.txt")}};
}

std::filesystem::path fromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Fixture::readFile(const std::string& name) const {
  std::ifstream in(root_ / fromUtf8(name), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string Fixture::log() const { return readFile("state/helper.log"); }

bool Fixture::waitForFile(const std::string& name, std::chrono::seconds bound) const {
  return eventually([&] { return std::filesystem::exists(root_ / fromUtf8(name)); }, bound);
}

}  // namespace velmora::testing

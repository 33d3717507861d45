// helper.log and Tor's cookie replaced by links, FIFOs, folders or oversized
// files: the helper neither follows a link, nor blocks, nor reads without bound.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

enum class Plant { linkToVictim, danglingLink, fifo, folder, oversized };

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Puts that kind of entry at `path`; "" or why this system cannot have it.
std::string plant(Plant kind, const fs::path& path, const fs::path& victim) {
  std::error_code error;
  switch (kind) {
    case Plant::linkToVictim:
      writeBytes(victim, "precious");
      fs::create_symlink(victim, path, error);
      break;
    case Plant::danglingLink: fs::create_symlink(victim, path, error); break;
    case Plant::fifo:
      if (!makeFifo(utf8(path))) return "no FIFOs on this system";
      break;
    case Plant::folder: fs::create_directory(path); break;
    case Plant::oversized: writeBytes(path, std::string(5000, 'c')); break;
  }
  return error ? "no symbolic links here: " + error.message() : "";
}

struct LogCase {
  std::string name;
  Plant kind;
};

class PlantedLog : public ::testing::TestWithParam<LogCase> {};

// The helper serves either way; what was planted is left as it was, and only
// a regular file becomes the log.
TEST_P(PlantedLog, IsNeitherFollowedNorWaitedFor) {
  const LogCase& c = GetParam();
  Fixture fixture("plantedlog");
  fs::create_directories(fixture.stateDir());
  const fs::path victim = fixture.root() / "victim";
  if (const std::string reason = plant(c.kind, fixture.stateDir() / "helper.log", victim);
      !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"status"})");
  EXPECT_TRUE(helper.nextEventStartingWith(kUnreadyStatusStart));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());

  const fs::path log = fixture.stateDir() / "helper.log";
  switch (c.kind) {
    case Plant::linkToVictim: EXPECT_EQ(fixture.readFile("victim"), "precious"); break;
    case Plant::danglingLink: EXPECT_FALSE(fs::exists(victim)); break;
    case Plant::fifo: EXPECT_TRUE(fs::is_fifo(log)); break;
    case Plant::folder: EXPECT_TRUE(fs::is_directory(log)); break;
    case Plant::oversized:
      EXPECT_TRUE(contains(logMessages(fixture.log()), "request: status"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(StateFiles, PlantedLog,
                         ::testing::Values(LogCase{"link", Plant::linkToVictim},
                                           LogCase{"dangling_link", Plant::danglingLink},
                                           LogCase{"fifo", Plant::fifo},
                                           LogCase{"folder", Plant::folder},
                                           LogCase{"regular_file", Plant::oversized}),
                         [](const auto& param) { return param.param.name; });

struct CookieCase {
  std::string name;
  Plant kind;
  std::string reason;  // after "open <path>: " or "read <path>: "; "" for the system's own
};

class PlantedCookie : public ::testing::TestWithParam<CookieCase> {};

// Planted once Tor runs (the launch itself refuses such a cookie), it is
// refused at once with a reason, before any connection to Tor.
TEST_P(PlantedCookie, IsRefusedWithoutConnecting) {
  const CookieCase& c = GetParam();
  Fixture fixture("plantedcookie");
  const fs::path cookie = fixture.stateDir() / "control_auth_cookie";
  fixture.installTor(controlPortTor(fixture.path("control.log")));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  if (const std::string reason = plant(c.kind, cookie, fixture.root() / "victim");
      !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  helper.request(R"({"cmd":"newIdentity"})");
  const auto reply = helper.nextEventStartingWith(R"({"event":"identity")");
  ASSERT_TRUE(reply);
  const std::string path = jsonText(utf8(fs::path(cookie).make_preferred()));
  const std::string call = c.kind == Plant::oversized ? "read " : "open ";
  const std::string expected = R"({"event":"identity","message":")" + call + path + ": " + c.reason;
  if (c.reason.empty()) {
    EXPECT_TRUE(reply->starts_with(expected)) << *reply;
  } else {
    EXPECT_EQ(*reply, expected + R"(","ok":false})");
  }
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(fixture.readFile("control.log"), "");
}

INSTANTIATE_TEST_SUITE_P(StateFiles, PlantedCookie,
                         ::testing::Values(CookieCase{"link", Plant::linkToVictim, ""},
                                           CookieCase{"dangling_link", Plant::danglingLink, ""},
                                           CookieCase{"fifo", Plant::fifo, "not a regular file"},
                                           CookieCase{"folder", Plant::folder, ""},
                                           CookieCase{"oversized", Plant::oversized,
                                                      "larger than 4096 bytes"}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace velmora::testing

// What Windows sends a windowed program at logoff and shutdown, and what
// taskkill without /F sends, reaches the helper's hidden window: it agrees to
// the session's end, and WM_ENDSESSION and WM_CLOSE end it as the end of its
// input does. WM_ENDSESSION is answered only once Tor has ended, since the
// system ends the process as soon as it is.

#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"

namespace velmora::testing {
namespace {

const std::string kCookie = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

const char* const kNoWindow =
    "no window; under Wine without a display, set Graphics=null in "
    "HKCU\\Software\\Wine\\Drivers (scripts/suites/40-windows-wine.sh does)\n";

// The helper's hidden window, found by its class as tools find it.
HWND windowOf(std::int64_t pid) {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"VelmoraTorHelperEndRequests", nullptr);
       window != nullptr;
       window = FindWindowExW(nullptr, window, L"VelmoraTorHelperEndRequests", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(pid)) return window;
  }
  return nullptr;
}

LRESULT sendAndWait(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  // Bounded only against a hung helper; the helper dies as it answers.
  (void)SendMessageTimeoutW(window, message, wParam, lParam, SMTO_BLOCK, 30000, &result);
  return static_cast<LRESULT>(result);
}

struct Request {
  std::string name;
  UINT message;
};

class EndRequests : public ::testing::TestWithParam<Request> {};

TEST_P(EndRequests, StopTorCleanlyAndExitWithZero) {
  const Request& r = GetParam();
  Fixture fixture("window-" + r.name);
  fixture.installTor(controlPortTor(
      fixture.path("control.log"),
      {"record " + fixture.path("record"), "cookie " + kCookie, "reply 250 OK\\r\\n",
       "replyexit 250 OK\\r\\n"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  const std::int64_t torPid = waitForRecord(fixture).pid;
  ASSERT_NE(torPid, 0) << "no whole record";
  const HWND window = windowOf(helper.process().pid());
  ASSERT_NE(window, nullptr) << kNoWindow << fixture.log();
  EXPECT_FALSE(IsWindowVisible(window));

  if (r.message == WM_ENDSESSION) {
    EXPECT_EQ(sendAndWait(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    (void)sendAndWait(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    // Answered (or the helper gone) only after Tor's end.
    EXPECT_TRUE(processGone(torPid));
  } else {
    ASSERT_TRUE(PostMessageW(window, r.message, 0, 0));
  }
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
  EXPECT_EQ(logMessages(fixture.readFile("control.log")),
            (std::vector<std::string>{"AUTHENTICATE " + kCookie + "\\r\\n",
                                      "SIGNAL SHUTDOWN\\r\\n"}));
  const auto log = logMessages(fixture.log());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "terminated by " + r.name + "; stopping tor");
  EXPECT_EQ(log.back(), "tor stopped");
}

INSTANTIATE_TEST_SUITE_P(Window, EndRequests,
                         ::testing::Values(Request{"WM_ENDSESSION", WM_ENDSESSION},
                                           Request{"WM_CLOSE", WM_CLOSE}),
                         [](const ::testing::TestParamInfo<Request>& param) {
                           return param.param.name;
                         });

// A session end that was called off (wParam FALSE) changes nothing.
TEST(EndRequest, ACalledOffSessionEndKeepsTheHelper) {
  Fixture fixture("window-calledoff");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);
  const HWND window = windowOf(helper.process().pid());
  ASSERT_NE(window, nullptr) << kNoWindow << fixture.log();
  (void)sendAndWait(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(logMessages(fixture.log()).back(), "extension disconnected; stopping tor");
}

}  // namespace
}  // namespace velmora::testing

// The helper run as an unprivileged user whose process limit leaves it no
// thread to start: a launch and a version probe fail soundly and the helper
// serves on until the extension goes away.

#include <pwd.h>
#include <unistd.h>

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

// Tasks (threads) of every process whose real user is `uid`: what the
// process limit counts.
int tasksOf(uid_t uid) {
  int tasks = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string key;
    long realUid = -1;
    int threads = 0;
    while (status >> key) {
      if (key == "Uid:") status >> realUid;
      if (key == "Threads:") status >> threads;
    }
    if (realUid == static_cast<long>(uid)) tasks += threads;
  }
  return tasks;
}

TEST(ThreadLimit, NoThreadToGiveFailsTheLaunchAndTheProbeOnly) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts threads of its own in the helper";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the helper as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody";
  for (const char* tool : {"/usr/bin/prlimit", "/usr/bin/setpriv"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " (util-linux) is missing";
  }
  // Under the limit fit the helper's main thread, its end-request watcher,
  // its command lane, its request reader and one child; or only its main
  // thread, which then reads the requests itself and cannot start Tor at all.
  for (const int helperTasks : {5, 1}) {
    SCOPED_TRACE(helperTasks == 5 ? "a request reader" : "no request reader");
    Fixture fixture("nproc");
    fixture.installTor(lines({"out " + bootstrapLine(10, "Connected"), "hang", "[version]",
                              "out Tor version 0.4.9.3."}));
    // The state folder is the user's own, as the helper insists.
    fs::create_directories(fixture.stateDir());
    ASSERT_EQ(::chown(fixture.stateDir().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(fixture.stateDir(), fs::perms::owner_all);
    const std::string limit = std::to_string(tasksOf(nobody->pw_uid) + helperTasks);
    HelperProcess helper(fixture.environment(), "",
                         {"/usr/bin/prlimit", "--nproc=" + limit, "/usr/bin/setpriv",
                          "--reuid=" + std::to_string(nobody->pw_uid),
                          "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"});
    const std::string noThread =
        helperTasks == 5 ? "could not start a thread: Resource temporarily unavailable"
                         : "could not start tor: fork/exec " + utf8(fixture.torPath()) +
                               ": Resource temporarily unavailable";
    helper.request(R"({"cmd":"version"})");
    EXPECT_EQ(helper.nextEvent(), R"({"event":"version","tor":"","version":"1.0.0"})");
    helper.request(R"({"cmd":"start"})");
    EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":")" + noThread + R"("})");
    helper.request(R"({"cmd":"status"})");
    EXPECT_EQ(helper.nextEvent(),
              R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})");
    EXPECT_TRUE(childProcesses(helper.process().pid()).empty());
    helper.closeInput();
    EXPECT_TRUE(helper.outputEnded());
    EXPECT_TRUE(helper.wait());
    const auto log = logMessages(fixture.log());
    EXPECT_TRUE(contains(log, "start failed: " + noThread)) << fixture.log();
    EXPECT_EQ(log.back(), "extension disconnected; stopping tor");
  }
}

}  // namespace
}  // namespace velmora::testing

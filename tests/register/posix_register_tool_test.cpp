// Linux: the tool against a temporary HOME, as a person or an installer runs it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/register/manifest.h"
#include "tool_run.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using registration::Family;
using registration::manifestText;

const std::string kChromeId = "dliajbnfkkblndlcpmjjmhgcbkjeehcd";
const std::string kFirefoxId = "tor-helper@velmora.example";
const std::string kManifest = "org.velmora.tor_helper.json";

// Where each browser's manifest goes below HOME.
const std::vector<std::pair<std::string, fs::path>> kFolders = {
    {"chrome", ".config/google-chrome/NativeMessagingHosts"},
    {"chromium", ".config/chromium/NativeMessagingHosts"},
    {"edge", ".config/microsoft-edge/NativeMessagingHosts"},
    {"brave", ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    {"vivaldi", ".config/vivaldi/NativeMessagingHosts"},
    {"firefox", ".mozilla/native-messaging-hosts"},
};

fs::path folderOf(const std::string& browser) {
  for (const auto& [name, folder] : kFolders) {
    if (name == browser) return folder;
  }
  throw std::logic_error(browser);
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PosixRegisterTool : public ::testing::Test {
 protected:
  PosixRegisterTool() : home_(u8"velmora-register-home") {
    // The host lives under a name that JSON must escape and UTF-8 must carry.
    host_ = home_.root() / "J\xc3\xb6rg's \"tools\"" / "velmora-tor-helper";
    writeText(host_, "#!/bin/sh\n");
  }

  ToolRun run(std::vector<std::string> args) {
    return runTool(args,
                   {{"HOME", home_.text()}, {"XDG_CONFIG_HOME", ""}, {"CHROME_CONFIG_HOME", ""}});
  }
  ToolRun install(std::vector<std::string> more) {
    std::vector<std::string> args = {"install", "--extension-id", kChromeId, "--host",
                                     textOf(host_)};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }

  fs::path manifestOf(const std::string& browser) const {
    return home_.root() / folderOf(browser) / kManifest;
  }
  std::string expectedManifest(const std::string& browser) const {
    return browser == "firefox" ? manifestText(Family::firefox, textOf(host_), kFirefoxId)
                                : manifestText(Family::chromium, textOf(host_), kChromeId);
  }
  std::string registeredLine(const std::string& browser) const {
    return browser + ": registered " + textOf(manifestOf(browser)) + "\n";
  }

  ScratchFolder home_;
  fs::path host_;
};

TEST_F(PosixRegisterTool, InstallRegistersWithTheBrowsersThatRanHere) {
  fs::create_directories(home_.root() / ".config/chromium/Default");
  fs::create_directories(home_.root() / ".config/BraveSoftware/Brave-Browser");
  fs::create_directories(home_.root() / ".mozilla/firefox");
  const ToolRun result = install({"--firefox-id", kFirefoxId});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            registeredLine("chromium") + registeredLine("brave") + registeredLine("firefox"));
  for (const char* browser : {"chromium", "brave", "firefox"}) {
    EXPECT_EQ(readText(manifestOf(browser)), expectedManifest(browser)) << browser;
    EXPECT_EQ(modeOf(manifestOf(browser)), 0644u) << browser;
    EXPECT_EQ(modeOf(manifestOf(browser).parent_path()), 0700u) << browser;
  }
  for (const char* browser : {"chrome", "edge", "vivaldi"}) {
    EXPECT_FALSE(fs::exists(manifestOf(browser).parent_path())) << browser;
  }
}

TEST_F(PosixRegisterTool, AllBrowsersAndTheirStatus) {
  const ToolRun installed = install({"--browser", "all"});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, registeredLine("chrome") + registeredLine("chromium") +
                               registeredLine("edge") + registeredLine("brave") +
                               registeredLine("vivaldi") + "firefox: skipped (no --firefox-id)\n");
  EXPECT_FALSE(fs::exists(manifestOf("firefox")));

  const ToolRun status = run({"status", "--browser", "chromium", "--browser", "firefox"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "chromium: registered, manifest " + textOf(manifestOf("chromium")) +
                            ", host " + textOf(host_) + " (present)\n" +
                            "firefox: not registered (" + textOf(manifestOf("firefox")) + ")\n");
  fs::remove(host_);
  EXPECT_EQ(run({"status", "--browser", "edge"}).out, "edge: registered, manifest " +
                                                          textOf(manifestOf("edge")) + ", host " +
                                                          textOf(host_) + " (missing)\n");
}

// A FIFO that nobody writes would hold the tool for ever, a link to an endless
// device would fill its memory: only a small regular file is read, through a
// link as browsers read it, and the other browsers are still reported.
TEST_F(PosixRegisterTool, StatusReadsOnlyASmallRegularManifest) {
  ASSERT_EQ(install({"--browser", "all"}).status, 0);
  const fs::path fifo = manifestOf("chromium");
  const fs::path endless = manifestOf("edge");
  const fs::path large = manifestOf("brave");
  const fs::path linked = manifestOf("vivaldi");
  for (const fs::path& path : {fifo, endless, large, linked}) fs::remove(path);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", endless);
  writeText(large, expectedManifest("brave") + std::string(registration::kMaxManifestBytes, ' '));
  const fs::path real = home_.root() / "elsewhere" / kManifest;
  writeText(real, expectedManifest("vivaldi"));
  fs::create_symlink(real, linked);

  const ToolRun status = run({"status", "--browser", "chromium", "--browser", "edge", "--browser",
                              "brave", "--browser", "vivaldi", "--browser", "chrome"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out, "vivaldi: registered, manifest " + textOf(linked) + ", host " +
                            textOf(host_) + " (present)\n" + "chrome: registered, manifest " +
                            textOf(manifestOf("chrome")) + ", host " + textOf(host_) +
                            " (present)\n");
  EXPECT_EQ(status.err, "chromium: failed: open " + textOf(fifo) + ": not a regular file\n" +
                            "edge: failed: open " + textOf(endless) + ": not a regular file\n" +
                            "brave: failed: read " + textOf(large) + ": larger than " +
                            std::to_string(registration::kMaxManifestBytes) + " bytes\n");
}

TEST_F(PosixRegisterTool, UninstallRemovesExactlyWhatInstallWrote) {
  ASSERT_EQ(install({"--browser", "all", "--firefox-id", kFirefoxId}).status, 0);
  const fs::path other = home_.root() / folderOf("chromium") / "com.example.other.json";
  writeText(other, "{}");

  const ToolRun one = run({"uninstall", "--browser", "chromium"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "chromium: removed " + textOf(manifestOf("chromium")) + "\n");
  EXPECT_FALSE(fs::exists(manifestOf("chromium")));
  EXPECT_TRUE(fs::exists(manifestOf("chrome")));

  const ToolRun rest = run({"uninstall"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  std::string expected;
  for (const auto& [browser, folder] : kFolders) {
    expected += browser == "chromium" ? "chromium: not registered\n"
                                      : browser + ": removed " + textOf(manifestOf(browser)) + "\n";
    EXPECT_FALSE(fs::exists(manifestOf(browser))) << browser;
    EXPECT_TRUE(fs::is_directory(home_.root() / folder)) << browser;
  }
  EXPECT_EQ(rest.out, expected);
  EXPECT_EQ(readText(other), "{}");
  EXPECT_TRUE(fs::exists(host_));
}

TEST_F(PosixRegisterTool, AnUnwritablePlaceFailsAloneWithTheSystemsReason) {
  // A file where Chrome's folder would be; a folder where Edge's manifest would be.
  writeText(home_.root() / folderOf("chrome"), "not a folder");
  fs::create_directories(manifestOf("edge") / "inside");
  const ToolRun result =
      install({"--browser", "chrome", "--browser", "edge", "--browser", "vivaldi"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, registeredLine("vivaldi"));
  const std::string edgeManifest = textOf(manifestOf("edge"));
  EXPECT_TRUE(result.err.starts_with(
      "chrome: failed: mkdir " + textOf(home_.root() / folderOf("chrome")) + ": Not a directory\n" +
      "edge: failed: rename " + edgeManifest + ".tmp-"))
      << result.err;
  EXPECT_TRUE(result.err.ends_with(" " + edgeManifest + ": Is a directory\n")) << result.err;
  // No half-written manifest and no temporary file beside the folder.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(manifestOf("edge").parent_path()))
    left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{manifestOf("edge")});
  EXPECT_EQ(readText(manifestOf("vivaldi")), expectedManifest("vivaldi"));
}

TEST_F(PosixRegisterTool, BadInputExitsWithTwoAndChangesNothing) {
  const std::string missing = textOf(home_.root() / "nowhere" / "velmora-tor-helper");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"install", "--extension-id", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "--browser", "all"},
       "--extension-id \"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\" is not a Chromium extension ID (32 "
       "letters a-p)"},
      {{"install", "--extension-id", kChromeId, "--firefox-id", "velmora.example.org", "--browser",
        "all"},
       "--firefox-id \"velmora.example.org\" is not a Firefox add-on ID (name@example.org or "
       "{GUID})"},
      {{"install", "--extension-id", kChromeId, "--browser", "opera"},
       "unknown browser \"opera\" (chrome, chromium, edge, brave, vivaldi, firefox, or all)"},
      {{"install", "--extension-id", kChromeId, "--browser", "all", "--host", missing},
       "the host " + missing + " does not exist"},
      {{"install", "--extension-id", kChromeId, "--browser", "firefox", "--host", textOf(host_)},
       "firefox needs --firefox-id"},
      {{"install", "--extension-id", kChromeId, "--browser", "brave", "--system", "--host",
        textOf(host_)},
       "brave: no machine-wide place is documented on linux"},
      {{"status", "--host", textOf(host_)},
       "--extension-id, --firefox-id and --host are only for install"},
  };
  for (const auto& c : cases) {
    const ToolRun result = run(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_TRUE(result.err.starts_with("velmora-tor-register: " + c.message + "\n")) << result.err;
  }
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(home_.root())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{host_.parent_path()});

  const ToolRun homeless = runTool({"status"}, {{"HOME", ""}});
  EXPECT_EQ(homeless.status, 2);
  EXPECT_EQ(homeless.err,
            "velmora-tor-register: the home directory is unknown (HOME is not set)\n");
}

TEST_F(PosixRegisterTool, NoBrowserHereIsAFailureThatSaysWhatToDo) {
  const ToolRun result = install({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(
      result.err,
      "velmora-tor-register: no supported browser has run for this user; name one with --browser, "
      "or use --browser all\n");
}

TEST_F(PosixRegisterTool, TheChromiumFamilyFollowsXdgConfigHome) {
  const fs::path config = home_.root() / "xdg config";
  const ToolRun result = runTool(
      {"install", "--extension-id", kChromeId, "--host", textOf(host_), "--browser", "chromium"},
      {{"HOME", home_.text()}, {"XDG_CONFIG_HOME", textOf(config)}, {"CHROME_CONFIG_HOME", ""}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readText(config / "chromium/NativeMessagingHosts" / kManifest),
            expectedManifest("chromium"));
}

TEST_F(PosixRegisterTool, TheDefaultHostIsTheHelperBesideTheTool) {
  const ToolRun result = run({"install", "--extension-id", kChromeId, "--browser", "chromium"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string helper =
      textOf(fs::path(VELMORA_REGISTER_PATH).parent_path() / "velmora-tor-helper");
  EXPECT_EQ(readText(manifestOf("chromium")), manifestText(Family::chromium, helper, kChromeId));
}

}  // namespace
}  // namespace velmora::testing

// The Tor bundle as others may have prepared it: owners, modes, kinds and
// links of the bundle's folders and of what Tor runs and reads from it.

#include "tor/bundle_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Builds a small Tor bundle in a temporary folder, spoils one thing about it and compares the
// whole message of checkBundle(). For each row of the table, install() lays out a sound bundle,
// the row's function changes it, and check() gives the result. The links lead to a sibling folder,
// "elsewhere", so that the owner and mode of a link, of its target and of the target's folder can
// be varied apart. A second test covers links that lead back to each other.
constexpr uid_t kNobody = 65534;

class BundleCheck : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-bundle-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A bundle as the Windows zip lays it out, and a folder beside it that
  // links may lead into.
  void install() {
    // Modes are set after creation because the umask cuts down what creation asks for. Under a
    // umask of 002 the folders would start out group-writable, and the cases that should pass
    // would be refused.
    for (const char* folder :
         {"bundle/tor", "bundle/data", "bundle/pluggable_transports", "elsewhere"}) {
      fs::create_directories(root_ / folder);
      ::chmod((root_ / folder).c_str(), 0755);
    }
    ::chmod((root_ / "bundle").c_str(), 0755);
    for (const char* file : {"bundle/tor/tor", "bundle/data/geoip", "bundle/data/geoip6",
                             "bundle/pluggable_transports/lyrebird", "elsewhere/tor"}) {
      // The temporary stream is closed at the end of this statement, so the text is on file before
      // the mode changes.
      std::ofstream(root_ / file) << "installed\n";
      ::chmod((root_ / file).c_str(), 0755);
    }
  }
  std::string at(const std::string& inside) const { return (root_ / inside).string(); }
  Result<void> check() const {
    // The same four paths are handed over in every case, whether or not the case has left the
    // files in place.
    return checkBundle(at("bundle"),
                       {at("bundle/tor/tor"), at("bundle/pluggable_transports/lyrebird"),
                        at("bundle/data/geoip"), at("bundle/data/geoip6")});
  }
  // The link replaces the bundle's entry.
  void link(const std::string& entry, const std::string& target) const {
    // Creating a symlink fails where an entry exists, so the old one goes first. The target is
    // stored as given: a relative one is resolved from the folder that holds the link, not from
    // the working directory.
    fs::remove(root_ / entry);
    fs::create_symlink(target, root_ / entry);
  }

  // The process id in the name keeps test processes running at the same time apart. SetUp() still
  // clears the path, since an id can come round again after a run that did not clean up.
  fs::path root_;
};

struct Case {
  const char* name;
  // Gets the fixture itself, so that a row can use at() and link() on the bundle just installed.
  std::function<void(BundleCheck&)> prepare;
  std::string problem;     // after "unsafe Tor bundle <B>: "; "" when it passes
  bool needsRoot = false;  // giving an entry away takes root
};

TEST_F(BundleCheck, RefusesWhatOthersOwnOrCanWriteAndFollowsLinks) {
  // Some rows capture this by reference, so it has to outlive the loop that calls them.
  const std::string elsewhere = at("elsewhere");
  const Case cases[] = {
      {"as unpacked", [](BundleCheck&) {}, ""},
      {"no GeoIP files", [](BundleCheck& b) { fs::remove_all(b.at("bundle/data")); }, ""},
      {"group-writable bundle", [](BundleCheck& b) { ::chmod(b.at("bundle").c_str(), 0775); },
       "it can be written by other users"},
      {"world-writable tor folder",
       [](BundleCheck& b) { ::chmod(b.at("bundle/tor").c_str(), 0777); },
       "tor can be written by other users"},
      {"group-writable Tor", [](BundleCheck& b) { ::chmod(b.at("bundle/tor/tor").c_str(), 0775); },
       "tor/tor can be written by other users"},
      {"world-writable GeoIP file",
       [](BundleCheck& b) { ::chmod(b.at("bundle/data/geoip6").c_str(), 0666); },
       "data/geoip6 can be written by other users"},
      {"transport given away",
       [](BundleCheck& b) {
         (void)::chown(b.at("bundle/pluggable_transports/lyrebird").c_str(), kNobody,
                       static_cast<gid_t>(-1));
       },
       "pluggable_transports/lyrebird is owned by another user", true},
      {"transports' folder given away",
       [](BundleCheck& b) {
         (void)::chown(b.at("bundle/pluggable_transports").c_str(), kNobody,
                       static_cast<gid_t>(-1));
       },
       "pluggable_transports is owned by another user", true},
      {"Tor is a folder",
       [](BundleCheck& b) {
         fs::remove(b.at("bundle/tor/tor"));
         fs::create_directory(b.at("bundle/tor/tor"));
       },
       "tor/tor is not a regular file"},
      {"relative links, as the Debian package makes them",
       [](BundleCheck& b) {
         // From bundle/tor, the two steps up lead to the root, so this resolves to elsewhere/tor.
         // The GeoIP link below starts from bundle/data, at the same depth, and reaches the same
         // file.
         b.link("bundle/tor/tor", "../../elsewhere/tor");
         b.link("bundle/data/geoip", "../../elsewhere/tor");
       },
       ""},
      {"a link to a link",
       [&](BundleCheck& b) {
         // Two steps, tor/tor to tor-link to elsewhere/tor, with nothing wrong at either: a chain
         // alone is no reason to refuse.
         fs::create_symlink(elsewhere + "/tor", elsewhere + "/tor-link");
         b.link("bundle/tor/tor", elsewhere + "/tor-link");
       },
       ""},
      {"a link into root's own folder",
       [](BundleCheck& b) { b.link("bundle/tor/tor", "/usr/bin/env"); }, ""},
      {"a link to a file given away",
       [&](BundleCheck& b) {
         b.link("bundle/tor/tor", elsewhere + "/tor");
         (void)::chown((elsewhere + "/tor").c_str(), kNobody, static_cast<gid_t>(-1));
       },
       "tor/tor leads to " + elsewhere + "/tor, which is owned by another user", true},
      {"a link given away",
       [&](BundleCheck& b) {
         // The owner is changed with lchown, which acts on the link itself. A plain chown would
         // follow it and give away elsewhere/tor, which is the case before this one.
         b.link("bundle/tor/tor", elsewhere + "/tor");
         (void)::lchown(b.at("bundle/tor/tor").c_str(), kNobody, static_cast<gid_t>(-1));
       },
       "tor/tor is owned by another user", true},
      {"a link into a folder others can write",
       [&](BundleCheck& b) {
         // The target file stays sound here and its folder becomes 01777, the usual mode of /tmp.
         // The sticky bit does not excuse the folder.
         b.link("bundle/pluggable_transports/lyrebird", elsewhere + "/tor");
         ::chmod(elsewhere.c_str(), 01777);
       },
       "pluggable_transports/lyrebird leads into " + elsewhere +
           ", which can be written by other users"},
      {"a link to a file others can write",
       [&](BundleCheck& b) {
         b.link("bundle/tor/tor", elsewhere + "/tor");
         ::chmod((elsewhere + "/tor").c_str(), 0777);
       },
       "tor/tor leads to " + elsewhere + "/tor, which can be written by other users"},
      {"a link through a link to a file others can write",
       [&](BundleCheck& b) {
         // The target "tor" is relative to elsewhere. The expected message names both steps and
         // shows the second as a full path.
         fs::create_symlink("tor", elsewhere + "/tor-link");
         b.link("bundle/tor/tor", elsewhere + "/tor-link");
         ::chmod((elsewhere + "/tor").c_str(), 0777);
       },
       "tor/tor leads to " + elsewhere + "/tor-link, which leads to " + elsewhere +
           "/tor, which can be written by other users"},
      {"a link that leads nowhere",
       [&](BundleCheck& b) { b.link("bundle/data/geoip", elsewhere + "/geoip"); },
       "data/geoip leads to " + elsewhere + "/geoip, which does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is passed over with continue, because GTEST_SKIP would leave the whole test and drop
    // the rows after it.
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    // Each row starts from a new bundle, as the one before may have changed owners, modes or
    // links, in elsewhere too.
    fs::remove_all(root_);
    install();
    c.prepare(*this);
    const Result<void> checked = check();
    if (c.problem.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      // Has to be an ASSERT: the next line reads the error, which a passing result does not have.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), "unsafe Tor bundle " + at("bundle") + ": " + c.problem);
    }
  }
}

TEST_F(BundleCheck, LinksInACircleAreNotFollowedForever) {
  install();
  // A symlink may name a target that does not exist yet, so a can be made before b. The bundle's
  // entry then leads to a, b, a and so on.
  fs::create_symlink(at("elsewhere/b"), at("elsewhere/a"));
  fs::create_symlink(at("elsewhere/a"), at("elsewhere/b"));
  link("bundle/tor/tor", at("elsewhere/a"));
  const Result<void> checked = check();
  ASSERT_FALSE(checked);
  // Only the start and the end of the message are compared; the path named between them is left
  // open. The start differs from the other test's: the check could not be finished, rather than
  // finding the bundle unsafe.
  EXPECT_TRUE(
      checked.error().message().starts_with("cannot check Tor bundle " + at("bundle") + ": "))
      << checked.error().message();
  EXPECT_TRUE(checked.error().message().ends_with(" leads through more than 40 links"))
      << checked.error().message();
}

}  // namespace
}  // namespace velmora

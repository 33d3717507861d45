// The extension's requests to the bridge distributor: what is refused before
// anything is asked, and the one event each request gets.

#include "tor/distributor_desk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/this_process.h"
#include "scripted_tor.h"
#include "tor/builtin_bridges.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;

const std::string kObfs4 = "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0";

class DistributorDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-desk-" + std::to_string(platform::currentProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "state");
  }
  void TearDown() override {
    desk_.reset();
    std::filesystem::remove_all(dir_);
  }

  void makeDesk(Result<SlotFiles> slot) {
    desk_ = std::make_unique<DistributorDesk>(
        std::move(slot), events_,
        DistributorDeskOptions{.bundleDir = (dir_ / "bundle").string(),
                               .bound = milliseconds(4321),
                               .asks = [this](const std::optional<Proxy>& proxy, milliseconds bound)
                                   -> Result<DistributorAsk> {
                                 std::lock_guard lock(mu_);
                                 asks_.push_back((proxy ? proxy->address : "no proxy") + " " +
                                                 std::to_string(bound.count()));
                                 return DistributorAsk([this](const distributor::DistributorRequest& request) {
                                   std::lock_guard answerLock(mu_);
                                   const auto it = answers_.find(std::string(request.endpoint));
                                   return it == answers_.end() ? Result<std::string>(fail("not scripted"))
                                                               : it->second;
                                 });
                               }});
  }
  void makeDesk() { makeDesk(slotFiles((dir_ / "state").string(), 1)); }

  std::string answerTo(const std::string& body) {
    auto request = decodeRequest(body);
    EXPECT_TRUE(request) << body;
    desk_->take(*request);
    return events_.next().value_or("no event");
  }
  std::vector<std::string> asks() {
    std::lock_guard lock(mu_);
    return asks_;
  }

  std::filesystem::path dir_;
  testing::EventRecorder events_;
  std::mutex mu_;
  std::map<std::string, Result<std::string>> answers_;
  std::vector<std::string> asks_;
  std::unique_ptr<DistributorDesk> desk_;
};

TEST_F(DistributorDeskTest, WhatDoesNotPassIsRefusedBeforeAnythingIsAsked) {
  makeDesk();
  const struct {
    const char* body;
    const char* event;
  } cases[] = {
      {R"({"cmd":"circumventionSettings","country":"russia"})",
       R"({"event":"circumventionSettings","message":"country must be two letters, such as \"ru\"","ok":false})"},
      {R"({"cmd":"circumventionSettings","country":1})",
       R"({"event":"circumventionSettings","message":"country must be a string","ok":false})"},
      {R"({"cmd":"circumventionCountries","proxy":"ftp://192.0.2.5:21"})",
       R"({"event":"circumventionCountries","message":"proxy: must start with socks4://, socks5://, http:// or https://","ok":false})"},
      {R"({"cmd":"requestBridges","transport":"snowflake"})",
       R"({"event":"requestBridges","message":"transport must be \"obfs4\" or \"webtunnel\"","ok":false})"},
      {R"({"cmd":"solveChallenge","solution":"abc"})",
       R"({"event":"solveChallenge","message":"give the challenge","ok":false})"},
      {R"({"cmd":"solveChallenge","challenge":"c","solution":""})",
       R"({"event":"solveChallenge","message":"give the solution","ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerTo(c.body), c.event) << c.body;
  EXPECT_TRUE(asks().empty());
}

TEST_F(DistributorDeskTest, EachRequestGetsOneEventNamedAfterIt) {
  answers_["circumvention/settings"] =
      std::string(R"({"settings":[{"bridges":{"type":"obfs4","source":"builtin"}},)"
                  R"({"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":[")") +
      kObfs4 + R"("]}}],"country":"ru"})";
  answers_["circumvention/defaults"] = std::string("{}");
  answers_["circumvention/countries"] = std::string(R"(["by","cn"])");
  answers_["fetch"] = std::string(
      R"({"data":[{"id":"1","type":"moat-challenge","version":"0.1.0","transport":"obfs4","image":"AAAA","challenge":"c1"}]})");
  answers_["check"] = R"({"data":[{"id":"3","type":"moat-bridges","bridges":[")" + kObfs4 + R"("],"qrcode":null}]})";
  makeDesk();
  const struct {
    const char* body;
    std::string event;
  } cases[] = {
      {R"({"cmd":"circumventionSettings","country":"RU"})",
       R"({"country":"ru","event":"circumventionSettings","ok":true,"settings":[{"source":"builtin","type":"obfs4"},)"
       R"({"bridges":[")" + kObfs4 + R"("],"source":"bridgedb","type":"obfs4"}]})"},
      {R"({"cmd":"circumventionDefaults"})", R"({"event":"circumventionDefaults","ok":true,"settings":[]})"},
      {R"({"cmd":"circumventionCountries"})", R"({"countries":["by","cn"],"event":"circumventionCountries","ok":true})"},
      {R"({"cmd":"requestBridges"})",
       R"({"challenge":"c1","event":"requestBridges","image":"AAAA","ok":true,"transport":"obfs4"})"},
      {R"({"cmd":"solveChallenge","challenge":"c1","solution":"x"})",
       R"({"bridges":[")" + kObfs4 + R"("],"event":"solveChallenge","ok":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerTo(c.body), c.event) << c.body;
  EXPECT_EQ(asks(), std::vector<std::string>(5, "no proxy 4321"));
}

TEST_F(DistributorDeskTest, AFailedAskIsTheEventsMessageAndAProxyIsPassedOn) {
  answers_["circumvention/countries"] = fail("the distributor did not answer within 4 seconds");
  makeDesk();
  EXPECT_EQ(answerTo(R"({"cmd":"circumventionCountries","proxy":"socks5://192.0.2.5:1080"})"),
            R"({"event":"circumventionCountries","message":"the distributor did not answer within 4 seconds","ok":false})");
  EXPECT_EQ(asks(), std::vector<std::string>{"192.0.2.5:1080 4321"});
}

TEST_F(DistributorDeskTest, RefreshedBuiltinBridgesAreKeptInTheStateFolder) {
  answers_["circumvention/builtin"] = R"({"obfs4":[")" + kObfs4 + R"("]})";
  makeDesk();
  EXPECT_EQ(answerTo(R"({"cmd":"refreshBuiltinBridges"})"),
            R"({"bridges":1,"event":"refreshBuiltinBridges","ok":true,"transports":["obfs4"]})");
  std::ifstream in(refreshedBuiltinBridgesFile((dir_ / "state").string()));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(takenOn(text).has_value()) << text;
  EXPECT_NE(text.find(kObfs4 + "\n"), std::string::npos);
}

TEST_F(DistributorDeskTest, WithoutASlotEveryRequestGetsItsError) {
  makeDesk(fail("all 8 helper slots of the state folder S are in use"));
  EXPECT_EQ(answerTo(R"({"cmd":"circumventionCountries"})"),
            R"({"event":"circumventionCountries","message":"all 8 helper slots of the state folder S are in use","ok":false})");
  EXPECT_TRUE(DistributorDesk::handles("solveChallenge"));
  EXPECT_FALSE(DistributorDesk::handles("start"));
}

}  // namespace
}  // namespace velmora

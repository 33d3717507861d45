#include "app/client/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::client {
namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;  // request, waitFor

Steps stepsOf(const std::vector<Step>& steps) {
  Steps out;
  for (const Step& step : steps) out.emplace_back(step.request, step.waitFor);
  return out;
}

struct ArgumentsCase {
  std::vector<std::string> args;
  std::string host;
  OutputForm form;
  int waitLimit;
  Steps steps;
};

TEST(ClientArguments, Accepted) {
  const std::vector<ArgumentsCase> cases = {
      {{}, "", OutputForm::automatic, 300, {}},
      {{"status"}, "", OutputForm::automatic, 300, {{R"({"cmd":"status"})", ""}}},
      {{"start", "--wait-for", "ready", "status", "stop"},
       "",
       OutputForm::automatic,
       300,
       {{R"({"cmd":"start"})", "ready"}, {R"({"cmd":"status"})", ""}, {R"({"cmd":"stop"})", ""}}},
      {{"--json", "--host", "/opt/host", "version"},
       "/opt/host",
       OutputForm::json,
       300,
       {{R"({"cmd":"version"})", ""}}},
      {{"version", "--host=/opt/h", "--human", "stop"},
       "/opt/h",
       OutputForm::human,
       300,
       {{R"({"cmd":"version"})", ""}, {R"({"cmd":"stop"})", ""}}},
      {{"--json", "--human"}, "", OutputForm::human, 300, {}},
      {{"--timeout", "20", "start", "--wait-for", "ready", "--timeout=5"},
       "",
       OutputForm::automatic,
       5,
       {{R"({"cmd":"start"})", "ready"}}},
      {{R"({"cmd":"start","extra":[1]})", "--wait-for", "progress"},
       "",
       OutputForm::automatic,
       300,
       {{R"({"cmd":"start","extra":[1]})", "progress"}}},
      {{"{not json"}, "", OutputForm::automatic, 300, {{"{not json", ""}}},
      {{"a\"b<", "-"},
       "",
       OutputForm::automatic,
       300,
       {{R"({"cmd":"a\"b\u003c"})", ""}, {R"({"cmd":"-"})", ""}}},
      {{"--host", "--json"}, "--json", OutputForm::automatic, 300, {}},
  };
  for (const ArgumentsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result<ClientOptions> got = parseArguments(c.args);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->form, c.form);
    EXPECT_EQ(got->waitLimit.count(), c.waitLimit);
    EXPECT_EQ(stepsOf(got->steps), c.steps);
    EXPECT_FALSE(got->help);
  }
}

TEST(ClientArguments, HelpInAnyPlace) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"status", "-h"}}) {
    const Result<ClientOptions> got = parseArguments(args);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->help);
  }
  EXPECT_NE(usage().find("--wait-for EVENT"), std::string::npos);
}

struct RejectedCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(ClientArguments, Rejected) {
  const std::vector<RejectedCase> cases = {
      {{"--wait-for", "ready"}, "--wait-for must follow a command"},
      {{"--json", "--wait-for", "ready", "start"}, "--wait-for must follow a command"},
      {{"start", "--wait-for"}, "--wait-for needs an event name"},
      {{"start", "--wait-for", "ready", "--wait-for", "x"}, "one --wait-for per command"},
      {{"--host"}, "--host needs a value"},
      {{"--host="}, "--host needs a path"},
      {{"--timeout", "0"}, R"(--timeout needs a whole number of seconds above 0, not "0")"},
      {{"--timeout", "1.5"}, R"(--timeout needs a whole number of seconds above 0, not "1.5")"},
      {{"--timeout=-3"}, R"(--timeout needs a whole number of seconds above 0, not "-3")"},
      {{"--timeout", "99999999999"},
       R"(--timeout needs a whole number of seconds above 0, not "99999999999")"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"status", "-x"}, "unknown option -x"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result<ClientOptions> got = parseArguments(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

struct LineCase {
  std::string line;
  Steps steps;
};

TEST(ClientLines, Accepted) {
  const std::vector<LineCase> cases = {
      {"", {}},
      {" \t\r\n", {}},
      {"status\n", {{R"({"cmd":"status"})", ""}}},
      {"  start   --wait-for\tready \r\n", {{R"({"cmd":"start"})", "ready"}}},
      {"status version", {{R"({"cmd":"status"})", ""}, {R"({"cmd":"version"})", ""}}},
      // A JSON line is sent whole, white space inside it included.
      {R"(  {"cmd": "start", "x": "a b"}  )", {{R"({"cmd": "start", "x": "a b"})", ""}}},
      {"{\"cmd\":\"stop\"} --wait-for stopped\n", {{"{\"cmd\":\"stop\"} --wait-for stopped", ""}}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const Result<std::vector<Step>> got = parseLine(c.line);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(stepsOf(*got), c.steps);
  }
}

TEST(ClientLines, Rejected) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--wait-for ready", "--wait-for must follow a command"},
      {"start --wait-for", "--wait-for needs an event name"},
      {"start --json", "only --wait-for EVENT may follow a command here"},
      {"--host /bin/sh status", "only --wait-for EVENT may follow a command here"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    const Result<std::vector<Step>> got = parseLine(line);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), message);
  }
}

}  // namespace
}  // namespace velmora::client

// The forms of Chromium extension IDs and Firefox add-on IDs.

#include <gtest/gtest.h>

#include "app/register/ids.h"

namespace velmora::registration {
namespace {

TEST(RegisterIds, ChromiumIdIsThirtyTwoLettersAToP) {
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
      {"dliajbnfkkblndlcpmjjmhgcbkjeehcd", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
      {"pppppppppppppppppppppppppppppppp", true},
      {"dliajbnfkkblndlcpmjjmhgcbkjeehc", false},    // 31
      {"dliajbnfkkblndlcpmjjmhgcbkjeehcda", false},  // 33
      {"dliajbnfkkblndlcpmjjmhgcbkjeehcq", false},   // q is past p
      {"Dliajbnfkkblndlcpmjjmhgcbkjeehcd", false},   // upper case
      {"dliajbnfkkblndlcpmjjmhgcbkjeeh0d", false},   // a digit
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isChromiumExtensionId(c.id), c.valid) << c.id;
}

TEST(RegisterIds, FirefoxIdIsEmailLikeOrGuidInBraces) {
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
      {"velmora@example.org", true},
      {"tor-helper_1.0@velmora.example", true},
      {"{12345678-9abc-DEF0-1234-56789abcdef0}", true},
      {"@example.org", false},
      {"velmora@", false},
      {"velmora", false},
      {"velmora@exa mple.org", false},
      {"vel@mora@example.org", false},
      {"velmora@example.org\"", false},
      {"12345678-9abc-def0-1234-56789abcdef0", false},    // no braces
      {"{12345678-9abc-def0-1234-56789abcdef}", false},   // short last group
      {"{12345678-9abc-def0-1234_56789abcdef0}", false},  // wrong separator
      {"{1234567g-9abc-def0-1234-56789abcdef0}", false},  // not hex
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFirefoxAddonId(c.id), c.valid) << c.id;
}

TEST(RegisterIds, FirefoxIdIsAtMostEightyCharacters) {
  const std::string domain = "@example.org";
  EXPECT_TRUE(isFirefoxAddonId(std::string(80 - domain.size(), 'a') + domain));
  EXPECT_FALSE(isFirefoxAddonId(std::string(81 - domain.size(), 'a') + domain));
}

}  // namespace
}  // namespace velmora::registration

// The forms of Chromium extension IDs and Firefox add-on IDs.

#include <gtest/gtest.h>

#include <iterator>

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

// The cases of firefox_ids.txt, which the build's own rule is tested against too.
TEST(RegisterIds, FirefoxIdIsEmailLikeOrGuidInBracesOfAtMostEightyCharacters) {
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
#include "firefox_id_cases.inc"
  };
  ASSERT_GT(std::size(cases), 10u);
  for (const auto& c : cases) EXPECT_EQ(isFirefoxAddonId(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace velmora::registration

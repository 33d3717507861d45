// SHA-256 and HMAC-SHA-256 against the published test vectors.

#include "base/keyed_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

std::string hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(KeyedDigest, Sha256OfTheStandardsExamplesInAnyPieces) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    Sha256 whole;
    whole.add(bytes(c.input));
    EXPECT_EQ(hex(whole.finish()), c.digest);
    Sha256 pieces;
    for (std::size_t at = 0; at < c.input.size(); at += 7) {
      pieces.add(bytes(c.input.substr(at, 7)));
    }
    EXPECT_EQ(hex(pieces.finish()), c.digest);
  }
}

TEST(KeyedDigest, HmacSha256OfRfc4231) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    std::string data;
    std::string digest;
  };
  const Case cases[] = {
      {"case 1", std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", bytes("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 6: a key longer than a block", std::vector<std::uint8_t>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedDigest digest(c.key);
    digest.add(c.data);
    EXPECT_EQ(hex(digest.finish()), c.digest);
  }
}

}  // namespace
}  // namespace velmora

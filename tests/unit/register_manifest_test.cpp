// The host manifest's text per browser family, and its host path read back.

#include <gtest/gtest.h>

#include "app/register/manifest.h"

namespace velmora::registration {
namespace {

TEST(RegisterManifest, ChromiumFamilyAllowsTheExtensionsOrigin) {
  EXPECT_EQ(manifestText(Family::chromium, "/opt/velmora/velmora-tor-helper",
                         "dliajbnfkkblndlcpmjjmhgcbkjeehcd"),
            "{\n"
            "  \"name\": \"org.velmora.tor_helper\",\n"
            "  \"description\": \"Velmora Tor helper\",\n"
            "  \"path\": \"/opt/velmora/velmora-tor-helper\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\"chrome-extension://dliajbnfkkblndlcpmjjmhgcbkjeehcd/\"]\n"
            "}\n");
}

TEST(RegisterManifest, FirefoxAllowsTheAddOnId) {
  EXPECT_EQ(manifestText(Family::firefox, "/opt/velmora/velmora-tor-helper", "velmora@example.org"),
            "{\n"
            "  \"name\": \"org.velmora.tor_helper\",\n"
            "  \"description\": \"Velmora Tor helper\",\n"
            "  \"path\": \"/opt/velmora/velmora-tor-helper\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_extensions\": [\"velmora@example.org\"]\n"
            "}\n");
}

TEST(RegisterManifest, PathsAreEncodedAndReadBackUnchanged) {
  const struct {
    const char* path;
    const char* encoded;
  } cases[] = {
      {"C:\\Program Files\\Velmora\\velmora-tor-helper.exe",
       R"("C:\\Program Files\\Velmora\\velmora-tor-helper.exe")"},
      {"/home/j\xc3\xb6rg/\"quoted\" & <odd>/helper",
       R"("/home/j)"
       "\xc3\xb6"
       R"(rg/\"quoted\" \u0026 \u003codd\u003e/helper")"},
      {"C:\\Users\\\xe5\xbc\xa0\xe4\xbc\x9f\\AppData\\helper.exe",
       "\"C:\\\\Users\\\\\xe5\xbc\xa0\xe4\xbc\x9f\\\\AppData\\\\helper.exe\""},
  };
  for (const auto& c : cases) {
    for (Family family : {Family::chromium, Family::firefox}) {
      const std::string text = manifestText(family, c.path, "velmora@example.org");
      EXPECT_NE(text.find(std::string("  \"path\": ") + c.encoded + ",\n"), std::string::npos)
          << text;
      EXPECT_EQ(manifestHostPath(text), c.path);
    }
  }
}

TEST(RegisterManifest, HostPathComesFromTheTopLevelPathMember) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"path":"/a"})", "/a"},
      {R"( { "nested" : {"path":"/no", "list":[1, -2.5e3, true, null, {"x":[]}]}, "path" : "/b" } )",
       "/b"},
      {R"({"path":"/\u00e9\ud83d\ude00"})", "/\xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifestHostPath(c.text), c.expected) << c.text;
}

TEST(RegisterManifest, BrokenManifestsSayWhatIsWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"path":"/a")", "unexpected end of JSON input"},
      {R"(["path"])", "invalid character '[' looking for beginning of object"},
      {R"({"path" "/a"})", "invalid character '\"' after object key"},
      {R"({"path":"/a" "x":1})", "invalid character '\"' after object key:value pair"},
      {R"({"list":[1 2],"path":"/a"})", "invalid character '2' after array element"},
      {R"({"nested":{"a":1,},"path":"/a"})",
       "invalid character '}' looking for beginning of object key string"},
      {R"({"name":"org.velmora.tor_helper"})", "no host path in the manifest"},
      {R"({"path":7})", "no host path in the manifest"},
      {"{}", "no host path in the manifest"},
  };
  for (const auto& c : cases) {
    const auto path = manifestHostPath(c.text);
    ASSERT_FALSE(path) << c.text;
    EXPECT_EQ(path.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace velmora::registration

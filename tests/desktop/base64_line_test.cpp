#include "desktop/base64_line.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

TEST(Base64LineTest, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(encodeBase64(plain), encoded);
    EXPECT_EQ(decodeBase64(encoded), plain);
  }
}

TEST(Base64LineTest, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    EXPECT_EQ(decodeBase64(encodeBase64(all.substr(0, n))), all.substr(0, n));
  }
  EXPECT_EQ(encodeBase64("\xfb\xff"), "+/8=");
}

TEST(Base64LineTest, StrictDecodingRefuses) {
  for (const char* bad : {"Zm9v YmFy", "Zm9vYmFy\n", "Zm9vYmFy\r", " Zm9v", "Zg", "Zg=", "Zm8",
                          "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9-", "Zm9_", "Zm9v\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decodeBase64(bad), std::nullopt);
  }
}

TEST(Base64LineTest, Utf8ValuesAndLines) {
  EXPECT_EQ(base64Line(""), "\n");
  EXPECT_EQ(base64Line("hi"), "aGk=\n");
  EXPECT_EQ(decodeBase64Utf8(encodeBase64("\xed\x95\x9c\xea\xb8\x80")), "\xed\x95\x9c\xea\xb8\x80");
  EXPECT_EQ(decodeBase64Utf8(encodeBase64("\xff")), std::nullopt);
}

TEST(Base64LineTest, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xf0\x9f\x98\x80"));   // U+1F600
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong '/'
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // a surrogate
  EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // cut short
  EXPECT_FALSE(isValidUtf8(std::string_view("a\x80", 2)));
}

}  // namespace
}  // namespace sky

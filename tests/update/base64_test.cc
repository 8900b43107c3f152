/*
 * Pins strict base64 decoding: each text has one accepted spelling.
 */
#include "shell/update/base64.h"

#include <gtest/gtest.h>

namespace vorla::update {
namespace {

std::string decoded(std::string_view text) {
  auto v = base64_decode_strict(text);
  if (!v) return "<none>";
  return std::string(v->begin(), v->end());
}

TEST(Base64Test, DecodesCanonicalText) {
  EXPECT_EQ(decoded(""), "");
  EXPECT_EQ(decoded("Zg=="), "f");
  EXPECT_EQ(decoded("Zm8="), "fo");
  EXPECT_EQ(decoded("Zm9v"), "foo");
  EXPECT_EQ(decoded("+/+/"), "\xfb\xff\xbf");
}

// "Zh==" would give the same byte as "Zg==", but its unused low bits aren't zero.
TEST(Base64Test, RefusesEverythingElse) {
  for (const char* text : {"Zg", "Zg=", "Zg===", "Zm9", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z=g=", "=Zg=", "Zm-_",
                           "Zm9v===="}) {
    EXPECT_FALSE(base64_decode_strict(text)) << text;
  }
}

}  // namespace
}  // namespace vorla::update

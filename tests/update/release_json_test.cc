/*
 * Pins down how release JSON is read and written: which texts give a release, which give none, and
 * what message a refused text yields. A result of release_from_text has two layers: the outer one
 * holds a value or an error text, and the inner one is empty when the text was a JSON null. Good
 * releases are written back and compared as whole strings, which fixes the key order along with
 * the values.
 */
#include "shell/update/release_json.h"

#include <gtest/gtest.h>

namespace vorla::update {
namespace {

// Serves both as input and as expected output, so its keys must stay in the order release_to_json
// writes them, with no white space between them.
constexpr const char* kFull =
    R"({"version":"0.1.39","notes":"fixes","url":"https://r.example/a.zip","size":42,"sha256":"AB","signature":"c2ln"})";

TEST(ReleaseJsonTest, ReadsAndWritesAllKeysInOrder) {
  auto r = release_from_text(kFull);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.1.39");
  EXPECT_EQ((*r)->notes, "fixes");
  EXPECT_EQ((*r)->size, 42u);
  EXPECT_EQ((*r)->sha256, "AB");  // texts are taken as they stand
  EXPECT_EQ(release_to_json(**r).dump(), kFull);
}

// The first text leaves notes out and puts a nested unknown value ahead of the known keys; the
// second has an explicit null and an unknown key at the end. Both must come out as the same text.
TEST(ReleaseJsonTest, AbsentOrNullNotesAreWrittenAsNullAndExtraKeysDropped) {
  for (const char* text :
       {R"({"extra":[1,{"a":1}],"version":"1.0.0","url":"u","size":0,"sha256":"s","signature":"g"})",
        R"({"version":"1.0.0","notes":null,"url":"u","size":0,"sha256":"s","signature":"g","zzz":true})"}) {
    auto r = release_from_text(text);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_FALSE((*r)->notes);
    EXPECT_EQ(release_to_json(**r).dump(),
              R"({"version":"1.0.0","notes":null,"url":"u","size":0,"sha256":"s","signature":"g"})");
  }
}

TEST(ReleaseJsonTest, NullWithWhiteSpaceIsNoRelease) {
  auto r = release_from_text(" \t\r\nnull\n ");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

struct BadCase {
  const char* name;
  const char* text;
  const char* error;  // empty: any error
};

class BadReleaseTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadReleaseTest, IsRefused) {
  auto r = release_from_text(GetParam().text);
  ASSERT_FALSE(r) << GetParam().text;
  // Looks at the first character, so a case without a fixed message needs "" here; a null pointer
  // would be dereferenced.
  if (*GetParam().error) {
    EXPECT_EQ(r.error(), GetParam().error);
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. An exponent makes a number floating point even if its value is whole, which is
// why 1e3 is refused as 1000.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadReleaseTest,
    ::testing::Values(
        BadCase{"missing_signature", R"({"version":"1.0.0","url":"u","size":1,"sha256":"s"})",
                "missing field `signature`"},
        BadCase{"duplicate_version",
                R"({"version":"1.0.0","version":"2.0.0","url":"u","size":1,"sha256":"s","signature":"g"})",
                "duplicate field `version`"},
        BadCase{"negative_size", R"({"version":"1.0.0","url":"u","size":-1,"sha256":"s","signature":"g"})",
                "invalid value: integer `-1`, expected u64"},
        BadCase{"fractional_size", R"({"version":"1.0.0","url":"u","size":1.5,"sha256":"s","signature":"g"})",
                "invalid type: floating point `1.5`, expected u64"},
        BadCase{"size_with_exponent", R"({"version":"1.0.0","url":"u","size":1e3,"sha256":"s","signature":"g"})",
                "invalid type: floating point `1000.0`, expected u64"},
        BadCase{"numeric_version", R"({"version":1,"url":"u","size":1,"sha256":"s","signature":"g"})",
                "invalid type: integer `1`, expected a string"},
        BadCase{"numeric_notes", R"({"version":"1.0.0","notes":5,"url":"u","size":1,"sha256":"s","signature":"g"})",
                "invalid type: integer `5`, expected a string"},
        BadCase{"string_instead_of_object", R"("text")", "invalid type: string \"text\", expected struct Release"},
        BadCase{"empty_body", "", ""},
        BadCase{"text_after_the_value", "null x", ""},
        BadCase{"byte_order_mark", "\xEF\xBB\xBFnull", ""},  // is no white space
        BadCase{"two_objects", R"({"version":"1.0.0"} {})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseJsonTest, ReadsTheCommandArgument) {
  auto j = nlohmann::json::parse(kFull);
  auto r = release_from_json(j);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://r.example/a.zip");
  // The other keys stay in place, so the error can only be about this one.
  j.erase("url");
  EXPECT_EQ(release_from_json(j).error(), "missing field `url`");
}

}  // namespace
}  // namespace vorla::update

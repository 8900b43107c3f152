#include <gtest/gtest.h>

#include "player/records/records_json.h"

namespace vorla::player {
namespace {

using nlohmann::json;

TEST(SubtitleReader, ObjectAndArrayFormsReadTheSameRecord) {
  auto a = read_subtitle(json::parse(R"({"url": "u", "lang": "en", "id": "English", "extra": 1})"));
  auto b = read_subtitle(json::parse(R"(["u", "en", "English"])"));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, (Subtitle{"u", "en", "English"}));
  EXPECT_EQ(*a, *b);
}

TEST(SubtitleReader, RejectsMalformedRecordsWithTheReadersTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"url": "u", "lang": null, "id": "x"})", "invalid type: null, expected a string"},
      {R"({"url": "u", "id": "x"})", "missing field `lang`"},
      {R"(["u", "en"])", "invalid length 2, expected struct Subtitle with 3 elements"},
      {R"(["u", "en", "x", "y"])", "invalid length 4, expected fewer elements in array"},
      {R"(["u", 5, "x"])", "invalid type: integer `5`, expected a string"},
      {R"("u")", "invalid type: string \"u\", expected struct Subtitle"},
  };
  for (const auto& c : cases) {
    auto r = read_subtitle(json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(SubtitleReader, ListFailsOnTheFirstBadElement) {
  EXPECT_TRUE(read_subtitles(json::parse(R"([["a","b","c"], {"url":"u","lang":"l","id":"i"}])")));
  auto bad = read_subtitles(json::parse(R"([["a","b","c"], ["u"]])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid length 1, expected struct Subtitle with 3 elements");
  EXPECT_EQ(read_subtitles(json::parse(R"({"url":"u"})")).error(), "invalid type: map, expected a sequence");
}

TEST(EffectsReader, ReadsObjectsArraysAndDefaults) {
  auto o = read_effects(json::parse(R"({"superRes": true, "hdr": false, "other": 3})"));
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->super_res);
  EXPECT_FALSE(o->sharpen);
  auto a = read_effects(json::parse("[true, false, true]"));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Effects{true, false, true, false, false, false}));
  EXPECT_EQ(read_effects(json::parse(R"({"hdr": null})")).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_effects(json::parse("[true,true,true,true,true,true,true]")).error(),
            "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(effects_text(*a),
            "Effects { sharpen: true, deband: false, super_res: true, hdr: false, fluid: false, anime: false }");
}

TEST(FramingReader, ObjectNullsAreAbsentAndArraysNeedSixValues) {
  auto a = read_framing_text(R"({"zoom": null, "panX": 0.5})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->zoom);
  EXPECT_EQ(a->pan_x, 0.5);
  auto b = read_framing_text("[null, 1, null, null, null, null]");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->zoom, 1.0);
  EXPECT_EQ(read_framing_text("[null, 1]").error(), "invalid length 2, expected struct Framing with 6 elements");
  EXPECT_EQ(read_framing_text(R"({"zoom": 1, "zoom": 2})").error(), "duplicate field `zoom`");
  EXPECT_EQ(read_framing_text(R"({"crop": 5})").error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_framing_text(R"({"zoom": "1"})").error(), "invalid type: string \"1\", expected f64");
  // Repeated keys inside nested values are not the record's own keys.
  EXPECT_TRUE(read_framing_text(R"({"other": {"a": 1, "a": 2}, "aspect": ""})"));
}

}  // namespace
}  // namespace vorla::player

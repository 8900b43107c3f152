/*
 * Checks both directions of the shader option text: ambient_shader_opts writes six key=value
 * items, and parse_shader_opts reads such text into ContinuationParams. Each side clamps on its
 * own and they differ on pan. One malformed item makes the whole parse fail with a message, while
 * a key that is absent keeps its default.
 */
#include "player/ambient/params.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorla::ambient {
namespace {

TEST(ShaderOpts, WritesTheSixValuesWithTheirDecimals) {
  EXPECT_EQ(ambient_shader_opts(1.0, 0.3, {}),
            "par=1.000000,dim=0.300,fill=0.0000,zoom=0.0000,panx=0.0000,pany=0.0000");
  EXPECT_EQ(ambient_shader_opts(1.185185185, 0.4402, {0.25, -1.5, 0.125, -0.0625}),
            "par=1.185185,dim=0.440,fill=0.2500,zoom=-1.5000,panx=0.1250,pany=-0.0625");
}

// Fill is held to 0..1, with NaN becoming 0, and zoom to -4..4. Pan is written as given.
TEST(ShaderOpts, ClampsFillAndZoomButNotPan) {
  struct Case {
    AmbientParams in;
    const char* text;
  } cases[] = {
      {{2.0, 0, 0, 0}, "fill=1.0000,zoom=0.0000,panx=0.0000,pany=0.0000"},
      {{-0.5, 0, 0, 0}, "fill=0.0000,zoom=0.0000,panx=0.0000,pany=0.0000"},
      {{NAN, 0, 0, 0}, "fill=0.0000,zoom=0.0000,panx=0.0000,pany=0.0000"},
      {{0, 6.0, 0, 0}, "fill=0.0000,zoom=4.0000,panx=0.0000,pany=0.0000"},
      {{0, -6.0, 0, 0}, "fill=0.0000,zoom=-4.0000,panx=0.0000,pany=0.0000"},
      {{0, 0, 5.0, -7.0}, "fill=0.0000,zoom=0.0000,panx=5.0000,pany=-7.0000"},
  };
  for (const Case& c : cases) {
    std::string text = ambient_shader_opts(1.0, 1.0, c.in);
    // Cuts off par and dim, which are the same in each case.
    EXPECT_EQ(text.substr(text.find("fill=")), c.text);
  }
}

TEST(ShaderOpts, ReadsBackWhatTheWriterWrote) {
  auto p = parse_shader_opts(ambient_shader_opts(1.5, 0.44, {0.5, 1.0, 0.25, -0.125}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_DOUBLE_EQ(p->par, 1.5);
  EXPECT_DOUBLE_EQ(p->dim, 0.44);
  EXPECT_DOUBLE_EQ(p->fill, 0.5);
  EXPECT_DOUBLE_EQ(p->zoom, 1.0);
  EXPECT_DOUBLE_EQ(p->panx, 0.25);
  EXPECT_DOUBLE_EQ(p->pany, -0.125);
  // Not in the text: the defaults.
  EXPECT_DOUBLE_EQ(p->strength, 0.62);
  EXPECT_DOUBLE_EQ(p->reach, 1.1);
}

TEST(ShaderOpts, ParsedValuesAreClampedToTheirRanges) {
  auto p = parse_shader_opts("par=20,strength=-1,dim=3,fill=-2,zoom=9,panx=5,pany=-5,reach=0");
  ASSERT_TRUE(p) << p.error();
  // Unlike the writer, the parser does clamp pan: 5 and -5 come back as 4 and -4. Reach has a
  // lower bound above zero, so 0 becomes 0.05.
  EXPECT_EQ(*p, (ContinuationParams{10.0, 0.0, 1.0, 0.0, 4.0, 4.0, -4.0, 0.05}));
}

TEST(ShaderOpts, EmptyTextAndUnknownKeysKeepDefaults) {
  auto empty = parse_shader_opts("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ContinuationParams{});
  auto extra = parse_shader_opts("glow=3,dim=0.5");
  ASSERT_TRUE(extra);
  EXPECT_DOUBLE_EQ(extra->dim, 0.5);
}

// nan and inf are refused although they are spellings of numbers. An empty item between two commas
// is an error too, even though a wholly empty text is accepted.
TEST(ShaderOpts, MalformedItemsFailWithTheItem) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"par", "ambient: bad option par"},
      {"par=abc", "ambient: bad option par=abc"},
      {"dim=nan", "ambient: bad option dim=nan"},
      {"zoom=inf", "ambient: bad option zoom=inf"},
      {"par=1,,dim=2", "ambient: bad option "},
      {"dim=", "ambient: bad option dim="},
  };
  for (const Case& c : cases) {
    auto p = parse_shader_opts(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error(), c.error);
  }
}

}  // namespace
}  // namespace vorla::ambient

// The enhancement shaders' directives, read the way libmpv's "gpu" renderer
// reads them: which texture each pass hooks, when it runs (the //!WHEN
// expression evaluated for given sizes) and what size it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player/picture/shaders/enhance_shaders.h"

namespace vorla::shaders {
namespace {

struct Pass {
  std::map<std::string, std::vector<std::string>> directives;  // name -> arguments, in order
  std::string first(const std::string& name) const {
    auto it = directives.find(name);
    return it == directives.end() || it->second.empty() ? std::string() : it->second.front();
  }
};

std::vector<Pass> passes(std::string_view text) {
  std::vector<Pass> out;
  std::istringstream in{std::string(text)};
  std::string line;
  bool in_header = false;
  while (std::getline(in, line)) {
    if (!line.starts_with("//!")) {
      in_header = false;
      continue;
    }
    if (!in_header) out.emplace_back();
    in_header = true;
    std::string body = line.substr(3);
    std::size_t space = body.find(' ');
    std::string name = body.substr(0, space);
    std::string args = space == std::string::npos ? "" : body.substr(space + 1);
    out.back().directives[name].push_back(args);
  }
  return out;
}

// The renderer's size expressions: RPN over numbers, TEX.w / TEX.h and
// the operators + - * / > < !.
double eval_rpn(const std::string& expr, const std::map<std::string, double>& sizes) {
  std::vector<double> st;
  std::istringstream in(expr);
  std::string tok;
  auto pop = [&] {
    EXPECT_FALSE(st.empty()) << expr;
    double v = st.empty() ? 0 : st.back();
    if (!st.empty()) st.pop_back();
    return v;
  };
  while (in >> tok) {
    if (tok == "!") {
      st.push_back(pop() == 0 ? 1 : 0);
    } else if (tok.size() == 1 && std::string("+-*/<>").find(tok[0]) != std::string::npos) {
      double b = pop(), a = pop();
      switch (tok[0]) {
        case '+': st.push_back(a + b); break;
        case '-': st.push_back(a - b); break;
        case '*': st.push_back(a * b); break;
        case '/': st.push_back(a / b); break;
        case '<': st.push_back(a < b); break;
        case '>': st.push_back(a > b); break;
      }
    } else if (auto it = sizes.find(tok); it != sizes.end()) {
      st.push_back(it->second);
    } else {
      std::size_t used = 0;
      double v = std::stod(tok, &used);
      EXPECT_EQ(used, tok.size()) << "unknown token " << tok;
      st.push_back(v);
    }
  }
  EXPECT_EQ(st.size(), 1u) << expr;
  return st.empty() ? NAN : st.back();
}

std::map<std::string, double> sizes(double luma_w, double luma_h, double out_w, double out_h) {
  return {{"LUMA.w", luma_w}, {"LUMA.h", luma_h}, {"HOOKED.w", luma_w},
          {"HOOKED.h", luma_h}, {"OUTPUT.w", out_w}, {"OUTPUT.h", out_h}};
}

TEST(SharpenShader, TwoLumaPassesThatRunWhenTheOutputHasAtLeastTheLumaPixels) {
  auto ps = passes(sharpen_shader().text);
  ASSERT_EQ(ps.size(), 2u);
  struct Case {
    double lw, lh, ow, oh;
    bool runs;
  } cases[] = {
      {1920, 1080, 1920, 1080, true},   // same size
      {1280, 720, 2560, 1440, true},    // an upscale follows
      {1920, 1080, 2560, 810, true},    // more pixels, one side smaller
      {1920, 1080, 1919, 1080, false},  // one pixel short
      {3840, 2160, 1920, 1080, false},  // downscale
  };
  for (const Pass& p : ps) {
    EXPECT_EQ(p.directives.at("HOOK"), std::vector<std::string>{"LUMA"});
    for (const Case& c : cases)
      EXPECT_EQ(eval_rpn(p.first("WHEN"), sizes(c.lw, c.lh, c.ow, c.oh)) != 0, c.runs)
          << c.lw << "x" << c.lh << " -> " << c.ow << "x" << c.oh;
  }
  // The second pass writes the luma plane at its size.
  EXPECT_EQ(ps[1].first("SAVE"), "");
  EXPECT_EQ(ps[1].first("WIDTH"), "");
}

TEST(LineArtShader, LumaPassesEndingInADoublingPassAboveOnePointThree) {
  auto ps = passes(line_art_shader().text);
  ASSERT_GE(ps.size(), 3u);
  struct Case {
    double lw, lh, ow, oh;
    bool runs;
  } cases[] = {
      {640, 360, 1280, 720, true},
      {1000, 1000, 1301, 1301, true},
      {1000, 1000, 1300, 1300, false},  // exactly 1.3 is not more
      {1000, 1000, 2000, 1200, false},  // only the width
      {1920, 1080, 1920, 1080, false},
  };
  for (const Pass& p : ps) {
    EXPECT_EQ(p.directives.at("HOOK"), std::vector<std::string>{"LUMA"});
    for (const Case& c : cases)
      EXPECT_EQ(eval_rpn(p.first("WHEN"), sizes(c.lw, c.lh, c.ow, c.oh)) != 0, c.runs)
          << c.lw << "x" << c.lh << " -> " << c.ow << "x" << c.oh;
  }
  // Only the last pass writes the plane, at twice its width and height.
  for (std::size_t i = 0; i + 1 < ps.size(); ++i) EXPECT_NE(ps[i].first("SAVE"), "") << i;
  const Pass& last = ps.back();
  EXPECT_EQ(last.first("SAVE"), "");
  auto s = sizes(640, 360, 1280, 720);
  EXPECT_EQ(eval_rpn(last.first("WIDTH"), s), 1280);
  EXPECT_EQ(eval_rpn(last.first("HEIGHT"), s), 720);
}

TEST(EnhanceShaders, Names) {
  EXPECT_EQ(sharpen_shader().name, "CAS");
  EXPECT_EQ(line_art_shader().name, "ArtCNN_C4F16_DS");
}

}  // namespace
}  // namespace vorla::shaders

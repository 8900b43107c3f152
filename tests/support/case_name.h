// Names for the cases of parameterised tests: ctest lists a case, and
// reports it when it fails, by what it runs instead of its parameter's bytes.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorla::testing {

// "<index>_<text>" with each run of characters other than ASCII letters and
// digits written as one underscore: a valid gtest name, unique through its
// index, that reads as the text. For a name generator:
//   [](const auto& info) { return testing::case_name(info.index, info.param.line); }
inline std::string case_name(std::size_t index, std::string_view text) {
  std::string words;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      words += c;
    else if (!words.empty() && words.back() != '_')
      words += '_';
  }
  if (!words.empty() && words.back() == '_') words.pop_back();
  if (words.empty()) words = text.empty() ? "empty" : "punctuation";
  return std::to_string(index) + "_" + words;
}

}  // namespace vorla::testing

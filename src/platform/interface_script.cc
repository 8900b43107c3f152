/*
 * Builds the page script once per run with a random key inside it, and checks keys that come back
 * against that same key. Both functions read one function-local static, so whichever runs first
 * makes the key, and concurrent first calls wait for it.
 */
#include "platform/interface_script.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

#include "interface_script_js.h"

namespace weft {
namespace {

// 128 random bits as hexadecimal text, made once.
const std::string& body_key() {
  static const std::string key = [] {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
      // A short read is no failure: `got` advances and the next turn asks for the rest.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < bytes.size()) {  // no getrandom: the library's source
      std::random_device source;
      for (auto& b : bytes) b = static_cast<std::uint8_t>(source());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
      // High half first: 0x3f gives "3f", so 16 bytes make 32 characters.
      text += kHex[b >> 4];
      text += kHex[b & 0xf];
    }
    return text;
  }();
  return key;
}

}  // namespace

const std::string& interface_script() {
  static const std::string script = [] {
    std::string text(kInterfaceScript);
    constexpr std::string_view kPlaceholder = "@WEFT_BODY_KEY@";
    // The placeholder must be present: replace() throws std::out_of_range when find() returns
    // npos.
    text.replace(text.find(kPlaceholder), kPlaceholder.size(), body_key());
    return text;
  }();
  return script;
}

bool is_body_key(std::string_view value) {
  const std::string& key = body_key();
  // Equal lengths keep value[i] in range below.
  if (value.size() != key.size()) return false;
  // Every byte compared, so the time taken tells nothing of the key.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(value[i] ^ key[i]);
  return diff == 0;
}

}  // namespace weft

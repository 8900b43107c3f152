/*
 * Text helpers that rest on one UTF-8 check, valid_sequence: decode_utf8_at turns its answer into
 * a code point and a step, and the cutting, counting, trimming and quoting functions walk the text
 * by those steps. Invalid input is never an error there: it counts as U+FFFD and the walk goes on.
 * The number parsers are strict instead and refuse a text unless the whole of it fits. Case
 * folding touches ASCII letters alone, and no result depends on the process's locale.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace vorla {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `pos`, or 0 with `bad` set to the length
// of the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad) {
  auto b = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
  unsigned b0 = b(pos);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the first continuation byte can have a narrower range. After E0 and F0 the raised lower
  // bound refuses overlong forms, after ED the upper bound refuses surrogates, and after F4 it
  // refuses values above U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards can start nothing; each is a bad run of one
    // byte.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned c = b(pos + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not part of the bad run, as it may start a character itself. In E2 82
    // 41 the check fails at k = 2, so two bytes are bad and the "A" is kept.
    if (c < l || c > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    std::size_t n = valid_sequence(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    std::size_t n = valid_sequence(bytes, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& len) {
  std::size_t bad;
  len = valid_sequence(s, pos, bad);
  // The step is one byte, not the whole bad run, so callers always move forward. A cut-off E2 82
  // therefore counts as two characters here, while utf8_lossy writes one replacement for it.
  if (!len) {
    len = 1;
    return 0xFFFD;
  }
  auto b = [&](std::size_t i) -> char32_t { return static_cast<unsigned char>(s[i]); };
  switch (len) {
    case 1: return b(pos);
    // For C3 A9 this gives (3 << 6) | 0x29, which is 0xE9.
    case 2: return ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    case 3: return ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    default:
      return ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) |
             (b(pos + 3) & 0x3F);
  }
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < n) {
    std::size_t len;
    decode_utf8_at(text, pos, len);
    pos += len;
    ++count;
  }
  return std::string(text.substr(0, pos));
}

std::string cut_with_ellipsis(std::string_view text, std::size_t n) {
  std::string head = truncate_chars(text, n);
  // The ellipsis comes on top of the n characters, and a text of exactly n characters gets none.
  if (head.size() < text.size()) head += kEllipsis;
  return head;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string echo_for_log(std::string_view text, std::size_t n) {
  // Cutting comes first, so that no escape is split; the escaped result can be longer than n
  // characters.
  return escape_controls(cut_with_ellipsis(text, n));
}

std::size_t count_chars(std::string_view text) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size()) {
    std::size_t len;
    decode_utf8_at(text, pos, len);
    pos += len;
    ++count;
  }
  return count;
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range stops before U+200B, the zero width space, which does not count as white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(text, begin, len);
    if (!is_unicode_whitespace(c)) break;
    begin += len;
  }
  // UTF-8 is only decoded forwards here, so the end is found by moving it past each character that
  // is not white space. For " a b " begin is 1 and end stops at 4, keeping the inner space. The
  // result is a view into the caller's text and lives no longer than that.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(text, pos, len);
    pos += len;
    if (!is_unicode_whitespace(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(text, pos, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
          out += "\\u{";
          out.append(buf, static_cast<std::size_t>(r.ptr - buf));
          out += "}";
        } else {
          out.append(text.substr(pos, len));
        }
    }
    pos += len;
  }
  out += "\"";
  return out;
}

std::string plain_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation writes out every zero: the largest double takes 309 digits and the smallest
  // ones well over 300 decimals, which still fits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string debug_f64(double v) {
  std::string s = plain_f64(v);
  // A whole number prints without a point, so 1 becomes "1.0"; infinities and NaN are left alone.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string fixed_f64(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::optional<double> parse_f64(std::string_view text, std::string* error) {
  auto bad = [&](const char* why) -> std::optional<double> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text.empty()) return bad("cannot parse float from empty string");
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  // The sign is taken off here because from_chars refuses a leading "+". A second sign, as in
  // "+-1", then fails the digit check below.
  std::string_view body = text.substr(i);
  std::string lower = ascii_lower(body);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return NAN;
  // Validate the grammar first: from_chars accepts things we must refuse.
  std::size_t p = 0, digits = 0;
  while (p < body.size() && body[p] >= '0' && body[p] <= '9') ++p, ++digits;
  if (p < body.size() && body[p] == '.') {
    ++p;
    while (p < body.size() && body[p] >= '0' && body[p] <= '9') ++p, ++digits;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." does not.
  if (digits == 0) return bad("invalid float literal");
  if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
    ++p;
    if (p < body.size() && (body[p] == '+' || body[p] == '-')) ++p;
    std::size_t exp_digits = 0;
    while (p < body.size() && body[p] >= '0' && body[p] <= '9') ++p, ++exp_digits;
    if (exp_digits == 0) return bad("invalid float literal");
  }
  if (p != body.size()) return bad("invalid float literal");
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; strtod in
    // the C locale gives the usual infinity or (denormal) zero.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    std::string copy(body);
    value = strtod_l(copy.c_str(), nullptr, c_locale);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return bad("invalid float literal");
  }
  // Negating last also gives "-0" its negative zero.
  return negative ? -value : value;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // A plain char may be signed; without the cast a byte from 0x80 up could give a negative
    // index.
    auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    // A "%" without two hex digits after it is copied and the scan goes on at the next byte, so
    // "%%41" gives "%A". Decoded output is not scanned again: "%2541" gives "%41". The result can
    // hold NUL or invalid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit_value(text[i + 1])) >= 0 &&
        (lo = hex_digit_value(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // One plus sign is allowed, but not alone. Leading zeros are fine, so "+007" is 7; a minus sign
  // or a space is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The bound is checked before the step, so a value past UINT64_MAX gives nullopt instead of
    // wrapping.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes outside A to Z must match exactly, so accented letters in different case are unequal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  // The length and every byte position stay the same, as only single ASCII bytes change.
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vorla

// Text helpers shared by every subsystem: UTF-8 handling, the debug
// notation used in log lines, and locale-independent number texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorla {

// The horizontal ellipsis, U+2026, that marks cut texts.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The first n characters (Unicode scalar values) of valid UTF-8 text.
std::string truncate_chars(std::string_view text, std::size_t n);

// How many characters of a page's text an error text or a log line repeats.
inline constexpr std::size_t kEchoChars = 80;

// How much of a library's message that may repeat a page's text (a URL in
// libmpv's log) one log line keeps.
inline constexpr std::size_t kQuotedLineChars = 400;

// The first n characters of `text`, followed by the ellipsis when that cut
// something off.
std::string cut_with_ellipsis(std::string_view text, std::size_t n = kEchoChars);

// C0 control characters written as escapes ("\n", "\r", "\t", "\u{1b}"),
// so that text from a page cannot break a log line or start one of its own.
std::string escape_controls(std::string_view text);

// A page's text as a log line repeats it: cut (above) and escaped.
std::string echo_for_log(std::string_view text, std::size_t n = kEchoChars);

// Number of characters (scalar values) of valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Decodes the character at text[pos], setting `len` to its byte length.
// Invalid bytes decode as U+FFFD with length 1.
char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& len);

// Double-quoted string literal with backslash escapes: \" \\ \n \r \t \0
// and \u{hex} for other control characters.
std::string debug_quote(std::string_view text);

// Shortest decimal text that reads back to the same double, in plain (not
// exponent) notation, with ".0" for whole numbers; "inf", "-inf", "NaN".
std::string debug_f64(double v);

// Shortest plain decimal text that reads back to the same double, without
// a fractional part for whole values and never with an exponent.
std::string plain_f64(double v);

// Fixed number of decimals, locale-independent ("%.3f" without locale).
std::string fixed_f64(double v, int decimals);

// Reads a decimal float: optional sign, digits with an optional point and
// fraction (at least one digit), optional exponent; or inf, infinity, nan
// in any case. No blanks. On failure `error` is "cannot parse float from
// empty string" or "invalid float literal".
std::optional<double> parse_f64(std::string_view text, std::string* error = nullptr);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// Each byte as two lower-case hexadecimal digits.
std::string hex_lower(std::string_view bytes);

// Every "%XY" with two hexadecimal digits becomes its byte; any other "%"
// and every other byte stay as they are.
std::string percent_decode(std::string_view text);

// An optional "+" then one or more decimal digits, within 64 bits; no
// blanks, no sign otherwise.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Equal when ASCII letters are compared without case.
bool iequals_ascii(std::string_view a, std::string_view b);

// ASCII lower case of a text; other bytes unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace vorla

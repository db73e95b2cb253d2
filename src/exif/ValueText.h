#pragma once
// Text helpers shared by the directory walk, the converters and the maker
// notes: value maps, printable cuts, fractions, patterns, rounding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

// The bytes accumulated as value * 256 + byte (Motorola from the first byte,
// Intel from the last); the low 32 bits, signed. Shorter values are not
// sign-extended.
std::int32_t BytesToInt(std::string_view bytes, bool motorola) noexcept;

// The value after "<key>:" in "," + map + ","; empty when the key is absent.
std::string_view ValueMapLookup(std::string_view map, std::string_view key) noexcept;

// The first 50 characters, each below code 32 replaced by ".".
std::string PrintableText(std::string_view text);

// Leading and trailing characters of codes 0 to 32 removed.
std::string_view TrimControls(std::string_view s) noexcept;

// A decimal integer (leading blanks and a sign allowed), or nothing.
std::optional<std::int32_t> ParseDecimal(std::string_view s) noexcept;

// "w a/b" or "a/b" as a number; 0 on any fault.
double FractionValue(std::string_view text) noexcept;

// Nearest integer, halves to the even neighbour; low 32 bits of it. Values
// that are not finite or beyond 64 bits give 0.
std::int32_t RoundHalfEven(double x) noexcept;

// printf-style "%W.Pf" of one number (the only numeric form the tables use).
std::string FormatFixed(std::string_view format, double value);

// Applies a table pattern: "%s" takes the text, otherwise the pattern's one
// fixed-point field takes the number; other characters stand as written.
std::string ApplyPattern(std::string_view pattern, std::string_view text, double number);

void AppendInt(std::string& out, std::int64_t v);

}  // namespace moravel

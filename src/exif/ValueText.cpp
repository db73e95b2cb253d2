/*
 * Turns raw bytes and short strings into integers, and numbers into display text, by way of small
 * text tables and printf-like patterns. The functions share no state and can be called in any
 * order. FractionValue relies on ParseDecimal for its parts, and ApplyPattern cuts the numeric
 * field out of a pattern and hands it to FormatFixed. Faulty input is answered with an empty
 * result or 0 rather than an exception. The functions that return a string_view give a window into
 * their argument, so the argument's storage must outlive the result.
 */
#include "exif/ValueText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace moravel {

std::int32_t BytesToInt(std::string_view bytes, bool motorola) noexcept
{
    // Unsigned, so bits shifted past the top simply drop out: of a run longer than four bytes the
    // last four taken in remain. Bytes 01 02 give 258 in Motorola order and 513 in Intel order; an
    // empty run gives 0.
    std::uint32_t v = 0;
    if (motorola) {
        // The cast matters where char is signed: a byte FF would otherwise widen to all ones and
        // overwrite the bits gathered so far.
        for (const char c : bytes)
            v = v << 8 | static_cast<unsigned char>(c);
    } else {
        for (auto it = bytes.rbegin(); it != bytes.rend(); ++it)
            v = v << 8 | static_cast<unsigned char>(*it);
    }
    return static_cast<std::int32_t>(v);
}

// The first entry that matches wins. An entry with nothing after its colon gives the same empty
// view as an absent key.
std::string_view ValueMapLookup(std::string_view map, std::string_view key) noexcept
{
    while (!key.empty() && key.front() == ' ')
        key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ')
        key.remove_suffix(1);
    // ",key:" in ",map,": at the map's start or right after any comma.
    std::size_t start = 0;
    for (;;) {
        // start is at most map.size(), so the subtraction cannot wrap, and the strict comparison
        // guarantees that the colon's index exists. The colon test keeps key "1" from matching
        // "10:Manual": in "1:Auto,10:Manual" key "10" fails at 0, then matches at 7 and yields
        // "Manual".
        if (map.size() - start > key.size() && map.compare(start, key.size(), key) == 0 &&
            map[start + key.size()] == ':') {
            const std::size_t valueStart = start + key.size() + 1;
            const std::size_t end = map.find(',', valueStart);
            return map.substr(valueStart,
                              end == std::string_view::npos ? std::string_view::npos
                                                            : end - valueStart);
        }
        const std::size_t comma = map.find(',', start);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return {};
}

std::string PrintableText(std::string_view text)
{
    std::string out(text.substr(0, 50));
    // Compared as unsigned so that bytes of 128 and up, as in UTF-8 text, stay instead of counting
    // as negative.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
    return out;
}

std::string_view TrimControls(std::string_view s) noexcept
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

std::optional<std::int32_t> ParseDecimal(std::string_view s) noexcept
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    // Trailing blanks, or a blank after the sign, are refused here as non-digits.
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        // Checked at each digit, so v never nears the 64-bit limit however long the text is. The
        // bound is one above the largest positive result because "-2147483648" is valid; the check
        // after the sign turns away the positive form.
        if (v > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL || v < -2147483648LL)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

double FractionValue(std::string_view text) noexcept
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // A double, so the sum below is neither cut to an integer nor able to overflow one. "1 1/2"
    // gives (1 * 2 + 1) / 2 = 1.5.
    double whole = 0;
    const std::size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        const auto w = ParseDecimal(text.substr(0, blank));
        if (!w)
            return 0;
        whole = *w;
        text = text.substr(blank + 1);
    }
    const std::size_t slash = text.find('/');
    // A plain number such as "3" is not a fraction here and also gives 0.
    if (slash == std::string_view::npos)
        return 0;
    const auto a = ParseDecimal(text.substr(0, slash));
    const auto b = ParseDecimal(text.substr(slash + 1));
    if (!a || !b || *b == 0)
        return 0;
    return (whole * *b + *a) / *b;
}

std::int32_t RoundHalfEven(double x) noexcept
{
    // The bound lies just under 2^63, which keeps the conversion to int64 defined.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18)
        return 0;
    const double r = std::nearbyint(x);  // default rounding: halves to even
    // Going through uint32 keeps the low 32 bits: 4294967297 becomes 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(r)));
}

std::string FormatFixed(std::string_view format, double value)
{
    // format is "%W.Pf" or "%.Pf" or "%Wf"; W and P are at most two digits (a
    // leading 0 in W pads with zeros). Finite values of ordinary size take
    // to_chars, which rounds exactly as printf does, without its format parsing;
    // anything else goes through snprintf.
    std::size_t i = 1;
    bool zeros = false;
    int width = 0, precision = 6;
    bool plain =
        format.size() >= 2 && format.size() <= 8 && format[0] == '%' && format.back() == 'f';
    if (plain && format[i] == '0') {
        zeros = true;
        ++i;
    }
    while (plain && i < format.size() && format[i] >= '0' && format[i] <= '9')
        width = width * 10 + (format[i++] - '0');
    if (plain && i < format.size() && format[i] == '.') {
        ++i;
        precision = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            precision = precision * 10 + (format[i++] - '0');
    }
    // Only the closing "f" may be left; stray characters send the format to snprintf.
    plain = plain && i + 1 == format.size() && width < 100 && precision < 100;
    if (plain && std::isfinite(value) && std::fabs(value) < 1e15) {
        // Room for a sign, 16 digits, the point and 99 decimals.
        char buf[160];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
        if (r.ec == std::errc()) {
            const auto n = static_cast<int>(r.ptr - buf);
            if (n >= width)
                return std::string(buf, r.ptr);
            std::string out;
            out.reserve(static_cast<std::size_t>(width));
            const bool negative = buf[0] == '-';
            // Zeros go between sign and digits, blanks before both: "%06.2f" of -3.14159 gives
            // "-03.14".
            if (zeros) {
                if (negative)
                    out += '-';
                out.append(static_cast<std::size_t>(width - n), '0');
                out.append(buf + (negative ? 1 : 0), r.ptr);
            } else {
                out.append(static_cast<std::size_t>(width - n), ' ');
                out.append(buf, r.ptr);
            }
            return out;
        }
    }
    // The view need not end in a NUL, so snprintf gets a terminated copy; a format of 16 or more
    // characters gives an empty string.
    char fmt[16];
    if (format.size() >= sizeof fmt)
        return {};
    format.copy(fmt, format.size());
    fmt[format.size()] = 0;
    char buf[400];
    const int n = std::snprintf(buf, sizeof buf, fmt, value);
    if (n < 0)
        return {};
    // snprintf returns the length it wanted, which can exceed what it stored.
    return std::string(buf,
                       static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                : sizeof buf - 1);
}

std::string ApplyPattern(std::string_view pattern, std::string_view text, double number)
{
    std::string out;
    // Text takes precedence: number is then ignored, and only the first "%s" is replaced.
    const std::size_t s = pattern.find("%s");
    if (s != std::string_view::npos) {
        out.reserve(pattern.size() + text.size());
        out.append(pattern.substr(0, s)).append(text).append(pattern.substr(s + 2));
        return out;
    }
    const std::size_t pct = pattern.find('%');
    if (pct == std::string_view::npos)
        return std::string(pattern);
    std::size_t end = pct + 1;
    while (end < pattern.size() &&
           (std::isdigit(static_cast<unsigned char>(pattern[end])) || pattern[end] == '.'))
        ++end;
    // Only the first "%" is considered; if it starts no such field, the whole pattern is returned
    // unchanged.
    if (end >= pattern.size() || pattern[end] != 'f')
        return std::string(pattern);
    out.append(pattern.substr(0, pct));
    // For "f/%.1f" and 5.6, pct is 2 and end is 5, so "%.1f" is passed on and the result is
    // "f/5.6".
    out.append(FormatFixed(pattern.substr(pct, end + 1 - pct), number));
    out.append(pattern.substr(end + 1));
    return out;
}

void AppendInt(std::string& out, std::int64_t v)
{
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace moravel

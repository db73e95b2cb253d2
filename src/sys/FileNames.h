#pragma once
// File names as the file system holds them: bytes, nearly always UTF-8, but
// any bytes but "/" and zero are allowed. A name that is not UTF-8 still
// travels through a QString and names the same file again: each byte that is
// not part of a valid UTF-8 sequence becomes the character U+DC80 + (byte -
// 0x80), a lone low surrogate that no decoded text holds, and turns back into
// that byte on the way out.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace moravel {

// A byte b that starts no valid UTF-8 sequence is the character
// kFileNameEscapeBase + b (0x80 to 0xFF: U+DC80 to U+DCFF).
inline constexpr char16_t kFileNameEscapeBase = 0xDC00;

// Decodes the strictly valid UTF-8 sequence at `s` (n > 0 bytes there; no
// overlong forms, no surrogates, nothing above U+10FFFF) into `cp`. Returns
// its length, or 0 when the bytes there are not one. Inline: the picture
// list runs it over every name of a folder.
inline int DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp)
{
    const unsigned c = s[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    if (c < 0xC2)
        return 0;
    if (c < 0xE0) {
        if (!cont(1))
            return 0;
        cp = ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu);
        return 2;
    }
    if (c < 0xF0) {
        if (!cont(1) || !cont(2))
            return 0;
        cp = ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        return (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0 : 3;
    }
    if (c < 0xF5) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        cp = ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        return (cp < 0x10000 || cp > 0x10FFFF) ? 0 : 4;
    }
    return 0;
}

// One character of a file name's bytes: the UTF-8 sequence at `s`, or the
// escape character of its first byte when that starts none. Returns the
// bytes taken, always at least one.
inline int DecodeFileNameChar(const unsigned char* s, std::size_t n, char32_t& cp)
{
    const int length = DecodeUtf8(s, n, cp);
    if (length > 0)
        return length;
    cp = kFileNameEscapeBase + s[0];
    return 1;
}

// The name or path for `bytes` as the file system gave them.
QString FileNameFromBytes(std::string_view bytes);
// The bytes to hand the file system for `name`.
QByteArray FileNameBytes(const QString& name);
// The name for people to read: bytes that are not UTF-8 show as U+FFFD.
QString DisplayFileName(const QString& name);
// Same, as UTF-8, for error texts.
std::string DisplayFileNameUtf8(const QString& name);

// Qt's own file dialogs spell a name that is not UTF-8 with U+FFFD, which
// names no file. For such a path that does not exist as given, each part
// that holds U+FFFD becomes the one entry of its folder that Qt spells the
// same way; a part that matches no entry, or several, stays as it is.
QString PathFromQtSpelling(const QString& path);

}  // namespace moravel

#pragma once
// File names as the file system holds them: bytes, nearly always UTF-8, but
// any bytes but "/" and zero are allowed. A name that is not UTF-8 still
// travels through a QString and names the same file again: each byte that is
// not part of a valid UTF-8 sequence becomes the character U+DC80 + (byte -
// 0x80), a lone low surrogate that no decoded text holds, and turns back into
// that byte on the way out.
#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace moravel {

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

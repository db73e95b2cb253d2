#pragma once
// The settings store: named text values in the per-user INI file
// $XDG_CONFIG_HOME/Tarnwick/Moravel.conf (~/.config when XDG_CONFIG_HOME is
// unset), top level, one value per name. The file is untrusted input: only a
// regular file of bounded size is ever read, and no file is written that the
// reader would refuse. A commit replaces the file whole, in one rename.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace moravel {

// A value of the wrong kind, or a value that could not be stored.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRegistryStore {
public:
    // A settings file larger than this is not read, and a commit that would
    // make one fails: no twelve short values come anywhere near it.
    static constexpr std::int64_t kMaxFileSize = 1 << 20;

    // The settings file of the current user.
    static QString SettingsPath();

    // The text of `name`, cut at its first zero byte; empty when the file
    // cannot be read or holds no such value. Never creates the file.
    // Throws ERegistryException "Invalid data type for '<name>'" when the
    // value is not one plain string (a list, a typed value).
    QString ReadValue(const QString& name) const;

    // Appends (name, text) to the pairs waiting to be written; touches no file.
    void QueueValue(const QString& name, const QString& text);

    // Writes the waiting pairs in queue order, with the file's other values,
    // as one replacement of the file (TAtomicFile), creating it and its folder
    // when missing. False, with nothing written, when the file can be neither
    // opened nor created. Throws ERegistryException "Failed to set data for
    // '<first name>'", with the file as it was, when the pairs could not be
    // stored, also when the new file would be larger than kMaxFileSize. The
    // queue is empty after.
    bool CommitValues();

    // Before loading: temporary files that writers killed midway left beside
    // the settings file are removed (TAtomicFile::RemoveLeftovers), and a
    // settings file that cannot be used (larger than
    // kMaxFileSize, not INI, or whose values would not fit in kMaxFileSize
    // when written back) is moved aside to "Moravel.conf.bak", replacing an
    // older one, so a fresh file starts. Returns what to tell the user, empty
    // when the file is fine, missing or not a regular file.
    QString SetAsideUnusableFile();

private:
    std::vector<std::pair<QString, QString>> fQueue;
};

// A value counts as present when its text sorts byte-wise (unsigned bytes)
// after a single space: empty text, " " and control-led text are missing.
bool IsPresent(const QString& text);

// The bytes of an INI file holding `values` (keys as QSettings names them,
// "section/key" below the top level), exactly as QSettings' INI format writes
// them: the store writes its file itself so it can measure it first.
QByteArray IniText(const QMap<QString, QVariant>& values);

}  // namespace moravel

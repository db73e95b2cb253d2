#pragma once
// Matching file names against the list's wildcard patterns ("*.jpg",
// "IMG_????.*", a plain name), without regard to case. Names are the file
// system's bytes (FileNames.h), folded character by character as Qt folds
// case, so "*.JPG" and "*.jpg" list the same files and "K" (KELVIN SIGN)
// matches "k".
#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// Appends the case-folded form of a name, as UTF-8 (with the escape
// characters of bytes that are not UTF-8): two names equal but for case
// give the same bytes.
void AppendFoldedUtf8(std::string_view name, std::string& out);

// One wildcard pattern: "*" any run of characters, "?" one character, every
// other character itself without regard to case.
class TNamePattern {
public:
    explicit TNamePattern(const QString& text);

    // Inline: a folder read runs it over every name.
    bool Matches(std::string_view name) const
    {
        switch (fKind) {
        case Kind::Suffix:
            return name.size() >= fBytes.size() &&
                   EqualsAscii(name.substr(name.size() - fBytes.size()));
        case Kind::Exact:
            return name.size() == fBytes.size() && EqualsAscii(name);
        case Kind::General:
            break;
        }
        return MatchesGeneral(name);
    }

private:
    enum class Kind { Suffix, Exact, General };

    // `part` against the lower-case ASCII bytes; a byte of 0x80 or above never
    // matches, since no pattern byte here has a non-ASCII fold partner.
    bool EqualsAscii(std::string_view part) const
    {
        for (std::size_t i = 0; i < part.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c + 32);
            if (c != static_cast<unsigned char>(fBytes[i]))
                return false;
        }
        return true;
    }

    bool MatchesGeneral(std::string_view name) const;
    bool MatchFolded(const char32_t* name, std::size_t n) const;

    std::vector<char32_t> fFolded;  // "*" and "?" are always wildcards
    std::size_t fMinLength = 0;     // characters a matching name has at least
    // The fast paths, "*.jpg" and a plain file name, when every other
    // character is ASCII that only ASCII folds to: those characters folded.
    std::string fBytes;
    Kind fKind = Kind::General;
};

// A list's patterns: a name matches when one of them does.
class TNamePatterns {
public:
    explicit TNamePatterns(const QStringList& patterns)
    {
        fPatterns.reserve(static_cast<std::size_t>(patterns.size()));
        for (const QString& p : patterns)
            fPatterns.emplace_back(p);
    }

    bool Matches(std::string_view name) const
    {
        for (const TNamePattern& p : fPatterns) {
            if (p.Matches(name))
                return true;
        }
        return false;
    }

private:
    std::vector<TNamePattern> fPatterns;
};

}  // namespace moravel

#include "core/NameMatch.h"

#include "sys/FileNames.h"

#include <QByteArray>
#include <QChar>

namespace moravel {

namespace {

char32_t Fold(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// Decodes and case-folds a name into `out`; false for a name longer than the
// buffer (no Linux file system allows one).
template <std::size_t N>
bool FoldName(std::string_view name, char32_t (&out)[N], std::size_t& count)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t i = 0;
    count = 0;
    while (i < name.size()) {
        if (count == N)
            return false;
        char32_t cp;
        const int len = DecodeFileNameChar(p + i, name.size() - i, cp);
        out[count++] = Fold(cp);
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// ASCII letters that a non-ASCII character also folds to (KELVIN SIGN to k,
// LATIN SMALL LETTER LONG S to s). A pattern byte outside this set can only
// be matched by an ASCII byte, which is what lets the byte-wise fast paths
// skip decoding the name.
bool HasForeignFold(char c)
{
    return c == 'k' || c == 's';
}

}  // namespace

void AppendFoldedUtf8(std::string_view name, std::string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp;
        const int len = DecodeFileNameChar(p + i, name.size() - i, cp);
        i += static_cast<std::size_t>(len);
        cp = Fold(cp);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

TNamePattern::TNamePattern(const QString& text)
{
    const QByteArray utf8 = FileNameBytes(text);
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const int len = DecodeFileNameChar(p + i, bytes.size() - i, cp);
        i += static_cast<std::size_t>(len);
        const char32_t c = Fold(cp);
        if (c == U'*' && !fFolded.empty() && fFolded.back() == U'*')
            continue;  // "**" is "*"
        fFolded.push_back(c);
        fMinLength += c != U'*';
    }
    const std::size_t tailStart = (!fFolded.empty() && fFolded[0] == U'*') ? 1 : 0;
    bool simple = true;
    for (std::size_t i = tailStart; i < fFolded.size() && simple; ++i) {
        const char32_t c = fFolded[i];
        simple = c != U'*' && c != U'?' && c < 0x80 && !HasForeignFold(static_cast<char>(c));
        if (simple)
            fBytes.push_back(static_cast<char>(c));
    }
    if (simple)
        fKind = tailStart ? Kind::Suffix : Kind::Exact;
}

bool TNamePattern::MatchesGeneral(std::string_view name) const
{
    char32_t folded[512];
    std::size_t count;
    return FoldName(name, folded, count) && count >= fMinLength && MatchFolded(folded, count);
}

// Greedy match that falls back to the last "*": linear for one star,
// bounded by name length times pattern length in general.
bool TNamePattern::MatchFolded(const char32_t* name, std::size_t n) const
{
    const std::size_t m = fFolded.size();
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starP = std::string::npos;
    std::size_t starS = 0;
    while (s < n) {
        if (p < m && fFolded[p] == U'*') {
            starP = p++;
            starS = s;
        } else if (p < m && (fFolded[p] == U'?' || fFolded[p] == name[s])) {
            ++p;
            ++s;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < m && fFolded[p] == U'*')
        ++p;
    return p == m;
}

}  // namespace moravel

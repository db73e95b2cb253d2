/*
 * Converts packed names to text and finds them by linear scans, comparing bytes first and
 * case-folded forms only after that fails.
 */
#include "core/PackedNames.h"

#include "core/NameMatch.h"
#include "sys/FileNames.h"

#include <QByteArray>

namespace moravel {

QString TPackedNames::Text(int i) const
{
    return FileNameFromBytes(At(i));
}

int TPackedNames::Find(const QString& name) const
{
    const QByteArray utf8 = FileNameBytes(name);
    const std::string_view wanted(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    for (int i = 0; i < Count(); ++i) {
        if (At(i) == wanted)
            return i;
    }
    // With "a.jpg" before "A.jpg", a search for "A.jpg" has already returned 1; folding first
    // would give 0.
    std::string foldedWanted;
    AppendFoldedUtf8(wanted, foldedWanted);
    std::string folded;
    for (int i = 0; i < Count(); ++i) {
        // AppendFoldedUtf8 only appends, so the previous name must go.
        folded.clear();
        AppendFoldedUtf8(At(i), folded);
        if (folded == foldedWanted)
            return i;
    }
    return -1;
}

}  // namespace moravel

#pragma once
// File names packed in one buffer, in the order they were added: a big
// folder costs no allocation per name. The names are the file system's
// bytes (not always UTF-8; FileNames.h turns them into text and back).
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// Room for about two million long names; the sort keys take a few times
// this, still far from the 4 GiB that the 32-bit offsets address. Readers
// stop adding names beyond it.
inline constexpr std::size_t kMaxNameBytes = std::size_t{256} << 20;

// A piece of a packed buffer.
struct TSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

struct TPackedNames {
    std::string bytes;
    std::vector<TSpan> spans;

    int Count() const { return static_cast<int>(spans.size()); }
    std::string_view At(int i) const
    {
        const TSpan& s = spans[static_cast<std::size_t>(i)];
        return std::string_view(bytes).substr(s.offset, s.length);
    }
    void Add(std::string_view name)
    {
        spans.push_back(TSpan{static_cast<std::uint32_t>(bytes.size()),
                              static_cast<std::uint32_t>(name.size())});
        bytes.append(name);
    }
    void Append(const TPackedNames& other)
    {
        for (int i = 0; i < other.Count(); ++i)
            Add(other.At(i));
    }
    // Name i as text.
    QString Text(int i) const;
    // Index of `name`: the exact name first, else the first one equal but
    // for case; -1 when there is none.
    int Find(const QString& name) const;
};

}  // namespace moravel

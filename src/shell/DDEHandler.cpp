#include "shell/DDEHandler.h"

#include <utility>

namespace moravel {

namespace {

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

TLines::TIterator::TIterator(std::string_view text, std::size_t start)
    : fText(text), fStart(start), fEnd(start)
{
    while (fEnd < fText.size() && fText[fEnd] != '\r' && fText[fEnd] != '\n')
        ++fEnd;
}

TLines::TIterator& TLines::TIterator::operator++()
{
    std::size_t next = fEnd;
    if (next < fText.size() && fText[next] == '\r')
        ++next;
    if (next < fText.size() && fText[next] == '\n')
        ++next;
    return *this = TIterator(fText, next);
}

std::string DdeServiceName(std::string_view executablePath)
{
    std::size_t slash = executablePath.find_last_of('/');
    std::string_view name =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    return std::string(name.substr(0, name.find('.')));
}

std::string_view ExecuteText(std::string_view data)
{
    return data.substr(0, data.find('\0'));
}

unsigned TDdeServerConv::Execute(std::string_view data)
{
    const std::string_view text = ExecuteText(data);
    if (text.size() > TDDEHandler::MaxExecuteChars)
        return DDE_FNOTPROCESSED;
    if (OnExecuteMacro)
        OnExecuteMacro(*this, TLines(text));
    return DDE_FACK;
}

std::string TDdeServerConv::Request(std::string_view) const
{
    return {};
}

unsigned TDdeServerConv::Poke(std::string_view, std::string_view) const
{
    return DDE_FNOTPROCESSED;
}

bool TDdeServerConv::Advise(std::string_view) const
{
    return false;
}

// The newest entries of one request that the pending list could hold, as
// views into the request's text. Entries are taken in and pushed out by the
// list's own rule, so what is left is what the list would keep of the request
// alone.
class TDDEHandler::TRequestEntries {
public:
    void Add(std::string_view entry)
    {
        if (entry.size() > MaxPendingChars) {
            ++fDropped;  // never fits, and pushes nothing out
            return;
        }
        fChars += entry.size();
        fEntries.push_back(entry);
        while (fEntries.size() > MaxPendingCommands || fChars > MaxPendingChars) {
            fChars -= fEntries.front().size();
            fEntries.pop_front();
            ++fDropped;
            fOverflowed = true;
        }
    }

    const std::deque<std::string_view>& Entries() const { return fEntries; }
    std::uint64_t Dropped() const { return fDropped; }
    // Some entry of the request was pushed out by later ones: appended one by
    // one, they would have pushed out every older entry of the list as well.
    bool Overflowed() const { return fOverflowed; }

private:
    std::deque<std::string_view> fEntries;
    std::size_t fChars = 0;
    std::uint64_t fDropped = 0;
    bool fOverflowed = false;
};

namespace {

template <class TSink>
void SplitCommands(std::string_view line, TSink& sink)
{
    // Walks an offset instead of deleting the taken piece from the line, so a
    // long line of many commands costs linear time.
    std::size_t start = 0;
    for (std::size_t p = line.find("][", start); p != std::string_view::npos;
         p = line.find("][", start)) {
        sink.Add(Trim(line.substr(start, p + 1 - start)));
        start = p + 1;
    }
    sink.Add(line.substr(start));
}

}  // namespace

TDDEHandler::TDDEHandler() : fConv(std::string(MacrosTopic))
{
    fConv.OnExecuteMacro = [this](TDdeServerConv& sender, const TLines& lines) {
        HandleExecuteMacro(sender, lines);
    };
}

void TDDEHandler::HandleExecuteMacro(TDdeServerConv&, const TLines& lines)
{
    TRequestEntries entries;
    for (std::string_view line : lines)
        SplitCommands(line, entries);
    Take(entries);
    DeliverCommands();
}

void TDDEHandler::SplitCommandLine(std::string_view line)
{
    TRequestEntries entries;
    SplitCommands(line, entries);
    Take(entries);
}

void TDDEHandler::Take(const TRequestEntries& entries)
{
    if (entries.Overflowed()) {
        fDropped += fPending.size();
        fPending.clear();
        fPendingChars = 0;
    }
    fDropped += entries.Dropped();
    for (std::string_view entry : entries.Entries())
        Append(std::string(entry));
}

void TDDEHandler::DeliverCommands()
{
    if (!OnCommands || fPending.empty())
        return;
    OnCommands(*this, fPending);
    fPending.clear();
    fPendingChars = 0;
}

void TDDEHandler::Append(std::string entry)
{
    if (entry.size() > MaxPendingChars) {
        ++fDropped;
        return;
    }
    fPendingChars += entry.size();
    fPending.push_back(std::move(entry));
    while (fPending.size() > MaxPendingCommands || fPendingChars > MaxPendingChars) {
        fPendingChars -= fPending.front().size();
        fPending.pop_front();
        ++fDropped;
    }
}

}  // namespace moravel

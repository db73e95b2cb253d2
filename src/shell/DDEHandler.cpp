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

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t start = i;
        while (i < n && text[i] != '\r' && text[i] != '\n')
            ++i;
        lines.emplace_back(text.substr(start, i - start));
        if (i < n && text[i] == '\r')
            ++i;
        if (i < n && text[i] == '\n')
            ++i;
    }
    return lines;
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
    std::vector<std::string> lines = SplitLines(ExecuteText(data));
    if (OnExecuteMacro)
        OnExecuteMacro(*this, lines);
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

TDDEHandler::TDDEHandler() : fConv(std::string(MacrosTopic))
{
    fConv.OnExecuteMacro = [this](TDdeServerConv& sender, const std::vector<std::string>& lines) {
        HandleExecuteMacro(sender, lines);
    };
}

void TDDEHandler::HandleExecuteMacro(TDdeServerConv&, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        SplitCommandLine(line);
    DeliverCommands();
}

void TDDEHandler::SplitCommandLine(std::string_view line)
{
    // Walks an offset instead of deleting the taken piece from the line, so a
    // long line of many commands costs linear time.
    std::size_t start = 0;
    for (std::size_t p = line.find("][", start); p != std::string_view::npos;
         p = line.find("][", start)) {
        Append(std::string(Trim(line.substr(start, p + 1 - start))));
        start = p + 1;
    }
    Append(std::string(line.substr(start)));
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

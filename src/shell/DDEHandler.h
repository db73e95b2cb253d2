#pragma once
// The command topic: other programs post execute requests on the topic
// "Macros"; each request's text is cut into lines, each line into bracketed
// commands, and the commands wait in the pending command list for a
// subscriber. Standard C++ only; the bus transport lives in DdeBus.h.
//
// Texts are Latin-1 bytes held in std::string, one byte a character.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace moravel {

// Answers a DDE client sees for execute and poke.
inline constexpr unsigned DDE_FACK = 0x8000;
inline constexpr unsigned DDE_FNOTPROCESSED = 0;

// The name of the topic the handler serves.
inline constexpr std::string_view MacrosTopic = "Macros";

using TCommandList = std::deque<std::string>;

// The lines of a text, cut at each CR, LF or CR LF pair. A final line break
// gives no empty last line, an empty line between two breaks gives an empty
// line, and an empty text gives no line. (LF CR is two breaks.) The lines are
// found one at a time as they are walked and are views into the text, so a
// text of millions of line breaks costs no memory.
class TLines {
public:
    class TIterator {
    public:
        using value_type = std::string_view;
        using reference = std::string_view;
        using pointer = void;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        TIterator() = default;
        std::string_view operator*() const { return fText.substr(fStart, fEnd - fStart); }
        TIterator& operator++();
        TIterator operator++(int)
        {
            TIterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const TIterator& a, const TIterator& b)
        {
            return a.fStart == b.fStart;
        }

    private:
        friend class TLines;
        TIterator(std::string_view text, std::size_t start);

        std::string_view fText;
        std::size_t fStart = 0;  // first character of the line
        std::size_t fEnd = 0;    // its line break, or the end of the text
    };

    explicit TLines(std::string_view text) : fText(text) {}
    TIterator begin() const { return {fText, 0}; }
    TIterator end() const { return {fText, fText.size()}; }

private:
    std::string_view fText;
};

// The service name under which the program answers: the executable's file
// name without its folder, cut before its first "." ("/usr/bin/a.b.exe" -> "a").
std::string DdeServiceName(std::string_view executablePath);

// The data of an execute request as text: the bytes up to the first zero byte.
std::string_view ExecuteText(std::string_view data);

// The one server conversation of the program: the topic "Macros" and what its
// execute, request, poke and advise transactions answer.
class TDdeServerConv {
public:
    using TMacroEvent = std::function<void(TDdeServerConv& sender, const TLines& lines)>;

    explicit TDdeServerConv(std::string name) : fName(std::move(name)) {}
    TDdeServerConv(const TDdeServerConv&) = delete;
    TDdeServerConv& operator=(const TDdeServerConv&) = delete;

    const std::string& Name() const { return fName; }

    // Raised with the lines of each execute request (none for an empty text).
    TMacroEvent OnExecuteMacro;

    // Takes `data` up to its first zero byte, splits it into lines, raises
    // OnExecuteMacro and answers DDE_FACK whatever happens to the commands.
    // A text longer than TDDEHandler::MaxExecuteChars is refused whole: no
    // line is split and the answer is DDE_FNOTPROCESSED.
    unsigned Execute(std::string_view data);

    // The topic has no items: requests give no data, pokes are not processed,
    // advise loops are refused (false).
    std::string Request(std::string_view item) const;
    unsigned Poke(std::string_view item, std::string_view data) const;
    bool Advise(std::string_view item) const;

private:
    std::string fName;
};

// Owns the "Macros" conversation and the pending command list.
//
// Bound of the pending list. Nothing in the program subscribes, so without a
// limit every local program could grow the list until memory runs out. The
// list keeps at most MaxPendingCommands entries holding at most
// MaxPendingChars characters together. At the bound the OLDEST entries are
// dropped, one by one, until the new entry fits: the list always holds the
// most recent commands, in order, and a request is still acknowledged with
// DDE_FACK. A single entry longer than MaxPendingChars can never fit and is
// dropped on arrival, leaving the list as it was. Every dropped entry is
// counted in DroppedCommands(). Memory held by the list therefore stays under
// about MaxPendingChars plus MaxPendingCommands times the size of an empty
// std::string and its deque slot (about 1.2 MiB on 64-bit Linux).
//
// Bound of the work per request. The list's bound limits what is kept; the
// splitting is bounded too. A request's commands are first gathered as views
// into its text, and only the newest of them, those the list can still hold,
// are copied into it: the rest are counted as dropped without ever being
// built. The result is the same as appending every entry one by one. A text
// longer than MaxExecuteChars, a full list with a CR LF after each entry, is
// refused before it is split (TDdeServerConv::Execute).
class TDDEHandler {
public:
    static constexpr std::size_t MaxPendingCommands = 4096;
    static constexpr std::size_t MaxPendingChars = 1024 * 1024;
    static constexpr std::size_t MaxExecuteChars = MaxPendingChars + 2 * MaxPendingCommands;

    using TCommandsEvent = std::function<void(TDDEHandler& sender, TCommandList& commands)>;

    TDDEHandler();
    TDDEHandler(const TDDEHandler&) = delete;
    TDDEHandler& operator=(const TDDEHandler&) = delete;

    TDdeServerConv& Conversation() { return fConv; }
    const TCommandList& PendingCommands() const { return fPending; }
    std::uint64_t DroppedCommands() const { return fDropped; }

    // The subscriber: called with the pending list, which is cleared when the
    // call returns. Empty at creation; nothing in the viewer sets it.
    TCommandsEvent OnCommands;

    // Each line through SplitCommandLine, then DeliverCommands once.
    void HandleExecuteMacro(TDdeServerConv& sender, const TLines& lines);

    // Appends the line's commands: every piece that ends at a "][" is trimmed
    // of characters with codes up to 32; the rest of the line is appended as
    // it is, also when empty. Linear in the line's length.
    void SplitCommandLine(std::string_view line);

    // Hands the list to OnCommands when it is set and the list is not empty.
    void DeliverCommands();

private:
    class TRequestEntries;

    void Take(const TRequestEntries& entries);
    void Append(std::string entry);

    TDdeServerConv fConv;
    TCommandList fPending;
    std::size_t fPendingChars = 0;
    std::uint64_t fDropped = 0;
};

}  // namespace moravel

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
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// Answers a DDE client sees for execute and poke.
inline constexpr unsigned DDE_FACK = 0x8000;
inline constexpr unsigned DDE_FNOTPROCESSED = 0;

// The name of the topic the handler serves.
inline constexpr std::string_view MacrosTopic = "Macros";

using TCommandList = std::deque<std::string>;

// Cuts a text into lines at each CR, LF or CR LF pair. A final line break
// gives no empty last line, an empty line between two breaks gives an empty
// line, and an empty text gives no line. (LF CR is two breaks.)
std::vector<std::string> SplitLines(std::string_view text);

// The service name under which the program answers: the executable's file
// name without its folder, cut before its first "." ("/usr/bin/a.b.exe" -> "a").
std::string DdeServiceName(std::string_view executablePath);

// The data of an execute request as text: the bytes up to the first zero byte.
std::string_view ExecuteText(std::string_view data);

// The one server conversation of the program: the topic "Macros" and what its
// execute, request, poke and advise transactions answer.
class TDdeServerConv {
public:
    using TMacroEvent =
        std::function<void(TDdeServerConv& sender, const std::vector<std::string>& lines)>;

    explicit TDdeServerConv(std::string name) : fName(std::move(name)) {}
    TDdeServerConv(const TDdeServerConv&) = delete;
    TDdeServerConv& operator=(const TDdeServerConv&) = delete;

    const std::string& Name() const { return fName; }

    // Raised with the lines of each execute request (none for an empty text).
    TMacroEvent OnExecuteMacro;

    // Takes `data` up to its first zero byte, splits it into lines, raises
    // OnExecuteMacro and answers DDE_FACK whatever happens to the commands.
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
class TDDEHandler {
public:
    static constexpr std::size_t MaxPendingCommands = 4096;
    static constexpr std::size_t MaxPendingChars = 1024 * 1024;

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
    void HandleExecuteMacro(TDdeServerConv& sender, const std::vector<std::string>& lines);

    // Appends the line's commands: every piece that ends at a "][" is trimmed
    // of characters with codes up to 32; the rest of the line is appended as
    // it is, also when empty. Linear in the line's length.
    void SplitCommandLine(std::string_view line);

    // Hands the list to OnCommands when it is set and the list is not empty.
    void DeliverCommands();

private:
    void Append(std::string entry);

    TDdeServerConv fConv;
    TCommandList fPending;
    std::size_t fPendingChars = 0;
    std::uint64_t fDropped = 0;
};

}  // namespace moravel

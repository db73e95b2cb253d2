/*
 * Tests how the text of an execute request becomes a bounded list of pending commands. Lines are
 * split at "][" and their entries appended in order; a subscriber, when set, gets the list, which
 * is then cleared. Two bounds on the list, a count and a sum of characters, push out the oldest
 * entries and count them as dropped, and a third bound refuses an oversized request whole. A plain
 * splitter and a plain list serve as models that must agree with the handler on pseudo-random
 * texts.
 */
#include "shell/DDEHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

using namespace moravel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> Pending(const TDDEHandler& h)
{
    return {h.PendingCommands().begin(), h.PendingCommands().end()};
}

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    for (std::string_view line : TLines(text))
        lines.emplace_back(line);
    return lines;
}

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in a
    // failure instead of the bytes of the struct.
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class LineSplitting : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSplitting, CutsAtCrLfAndCrLf)
{
    EXPECT_EQ(Lines(GetParam().text), GetParam().lines);
}

// A text that ends in a break adds no further line, so "a\r\n\r\n" gives "a" and one empty line.
// CR and LF pair up only in that order: "a\n\rb" holds two breaks with an empty line between them.
// The case names become part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Texts, LineSplitting,
    ::testing::Values(LineCase{"Empty", "", {}}, LineCase{"NoBreak", "[A]", {"[A]"}},
                      LineCase{"EachBreakKind", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
                      LineCase{"FinalBreakGivesNoEmptyLine", "a\r\n", {"a"}},
                      LineCase{"EmptyLineBetweenBreaks", "a\n\nb", {"a", "", "b"}},
                      LineCase{"LoneBreak", "\n", {""}},
                      LineCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                      LineCase{"TwoFinalBreaks", "a\r\n\r\n", {"a", ""}}),
    [](const auto& p) { return std::string(p.param.name); });

struct ExecuteCase {
    const char* name;
    std::string data;
    std::vector<std::string> entries;
    friend void PrintTo(const ExecuteCase& c, std::ostream* os) { *os << c.name; }
};

class SplittingAndQueueing : public ::testing::TestWithParam<ExecuteCase> {};

// One execute request goes through the whole path: zero cut, line splitting,
// command splitting, queueing. Every request is acknowledged.
TEST_P(SplittingAndQueueing, QueuesTheCommandsOfOneExecute)
{
    TDDEHandler h;
    EXPECT_EQ(h.Conversation().Execute(GetParam().data), DDE_FACK);
    EXPECT_EQ(Pending(h), GetParam().entries);
}

// The two cases with a zero pass the length as well, 7 and 4 characters, because a string built
// from the bare literal would end before the zero and leave nothing to cut. "[A] [B]" stays whole
// since a cut needs "]" and "[" side by side.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplittingAndQueueing,
    ::testing::Values(ExecuteCase{"ThreeCommands", "[A][B][C]", {"[A]", "[B]", "[C]"}},
                      // The pieces before a "][" are trimmed, the rest of the line is not.
                      ExecuteCase{"BlanksAround", " [A][B] ", {"[A]", "[B] "}},
                      ExecuteCase{"ControlCharsTrimmed", "\t\x01[A][B]\t", {"[A]", "[B]\t"}},
                      ExecuteCase{"SpaceBetweenIsOneCommand", "[A] [B]", {"[A] [B]"}},
                      ExecuteCase{"EmptyLineGivesEmptyEntry", "[A]\r\n\r\n[B]", {"[A]", "", "[B]"}},
                      ExecuteCase{"TwoLines", "[A]\r\n[B][C]", {"[A]", "[B]", "[C]"}},
                      ExecuteCase{"EmptyTextAddsNothing", "", {}},
                      ExecuteCase{"DataEndsAtFirstZero", std::string("[A]\0[B]", 7), {"[A]"}},
                      ExecuteCase{"LeadingZeroIsEmptyText", std::string("\0[A]", 4), {}},
                      // Latin-1 bytes above 127 are characters, not blanks.
                      ExecuteCase{
                          "HighBytesNotTrimmed", "\xA0[\xE9][B]\xA0", {"\xA0[\xE9]", "[B]\xA0"}},
                      ExecuteCase{"LoneBrackets", "][", {"]", "["}},
                      ExecuteCase{"NoBracketsAtAll", "  open  ", {"  open  "}}),
    [](const auto& p) { return std::string(p.param.name); });

// Called directly, the splitter turns an empty line into an empty entry. An empty request, by
// contrast, holds no line and so adds nothing.
TEST(SplitCommandLine, EmptyLineGivesOneEmptyEntry)
{
    TDDEHandler h;
    h.SplitCommandLine("");
    EXPECT_THAT(Pending(h), ElementsAre(""));
}

TEST(TDDEHandler, RequestsAccumulateInOrderWithoutSubscriber)
{
    TDDEHandler h;
    EXPECT_EQ(h.Conversation().Execute("[A][B]"), DDE_FACK);
    EXPECT_THAT(Pending(h), ElementsAre("[A]", "[B]"));
    EXPECT_EQ(h.Conversation().Execute("[C]"), DDE_FACK);
    EXPECT_THAT(Pending(h), ElementsAre("[A]", "[B]", "[C]"));
    EXPECT_EQ(h.DroppedCommands(), 0u);
}

TEST(TDDEHandler, TopicHasNoItems)
{
    TDDEHandler h;
    EXPECT_EQ(h.Conversation().Name(), "Macros");
    EXPECT_EQ(h.Conversation().Request("anything"), "");
    EXPECT_EQ(h.Conversation().Poke("anything", "[A]"), DDE_FNOTPROCESSED);
    EXPECT_FALSE(h.Conversation().Advise("anything"));
    EXPECT_THAT(Pending(h), IsEmpty());
}

TEST(TDDEHandler, SubscriberGetsEachRequestsCommandsThenListIsCleared)
{
    TDDEHandler h;
    std::vector<std::vector<std::string>> calls;
    // Copies the commands during the call, because the list behind the reference is empty once the
    // request has been delivered.
    h.OnCommands = [&](TDDEHandler& sender, TCommandList& commands) {
        EXPECT_EQ(&sender, &h);
        calls.emplace_back(commands.begin(), commands.end());
    };
    h.Conversation().Execute("[A]\n[B][C]");
    h.Conversation().Execute("");  // nothing pending: no call
    h.Conversation().Execute("[D]");
    EXPECT_THAT(calls, ElementsAre(ElementsAre("[A]", "[B]", "[C]"), ElementsAre("[D]")));
    EXPECT_THAT(Pending(h), IsEmpty());
}

TEST(TDDEHandler, DeliverWithoutSubscriberKeepsEntries)
{
    TDDEHandler h;
    h.SplitCommandLine("[A]");
    h.DeliverCommands();
    EXPECT_THAT(Pending(h), ElementsAre("[A]"));
}

TEST(PendingBound, CountBoundDropsOldestEntries)
{
    TDDEHandler h;
    // 904 more than the list holds, so entries 0 to 903 are pushed out and the first one kept is
    // "[904]".
    const std::size_t total = TDDEHandler::MaxPendingCommands + 904;
    for (std::size_t i = 0; i < total; ++i)
        h.Conversation().Execute("[" + std::to_string(i) + "]");
    std::vector<std::string> expected;
    for (std::size_t i = total - TDDEHandler::MaxPendingCommands; i < total; ++i)
        expected.push_back("[" + std::to_string(i) + "]");
    EXPECT_EQ(Pending(h), expected);
    EXPECT_EQ(h.DroppedCommands(), 904u);
}

TEST(PendingBound, CharacterBoundDropsOldestAndRejectsOversizedEntry)
{
    TDDEHandler h;
    // Three entries of a third fit within the bound, also when the division rounds down. The
    // fourth goes over it, and dropping the oldest, the one of a's, is enough to fit again.
    const std::size_t third = TDDEHandler::MaxPendingChars / 3;
    for (char c : std::string("abcd"))
        h.SplitCommandLine(std::string(third, c));
    ASSERT_EQ(h.PendingCommands().size(), 3u);
    EXPECT_EQ(h.PendingCommands().front()[0], 'b');
    EXPECT_EQ(h.PendingCommands().back()[0], 'd');
    EXPECT_EQ(h.DroppedCommands(), 1u);

    // An entry over the whole bound never fits; the list stays as it was.
    h.SplitCommandLine(std::string(TDDEHandler::MaxPendingChars + 1, 'x'));
    ASSERT_EQ(h.PendingCommands().size(), 3u);
    EXPECT_EQ(h.PendingCommands().back()[0], 'd');
    EXPECT_EQ(h.DroppedCommands(), 2u);

    // An entry of exactly the bound fits alone.
    h.SplitCommandLine(std::string(TDDEHandler::MaxPendingChars, 'y'));
    ASSERT_EQ(h.PendingCommands().size(), 1u);
    EXPECT_EQ(h.PendingCommands().back()[0], 'y');
}

// A hostile line of a million commands must finish (a splitter that deletes
// each piece from the front of the line would take hours) and leave the
// newest commands.
TEST(PendingBound, HugeLineOfCommandsStaysLinearAndBounded)
{
    TDDEHandler h;
    std::string line;
    for (int i = 0; i < 1'000'000; ++i)
        line += "[]";
    line += "[last]";
    h.SplitCommandLine(line);
    EXPECT_EQ(h.PendingCommands().size(), TDDEHandler::MaxPendingCommands);
    EXPECT_EQ(h.PendingCommands().back(), "[last]");
    EXPECT_EQ(h.PendingCommands().front(), "[]");
    // The line holds a million "[]" and one "[last]", 1,000,001 entries in all; those the list did
    // not keep are counted as dropped.
    EXPECT_EQ(h.DroppedCommands(), 1'000'001u - TDDEHandler::MaxPendingCommands);
}

// The splitting rule word for word: cut the piece up to a "][", trim it,
// delete it from the line, search again. The handler walks an offset instead;
// both must give the same entries for any line.
std::vector<std::string> ReferenceSplit(std::string line)
{
    // The cast matters where char is signed: \xA0 would be negative there and count as a blank.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::vector<std::string> out;
    // Trace for " [A][B] ": p is 3, so the piece " [A]" is trimmed to "[A]" and four characters
    // are erased. The rest, "[B] ", has no further "][" and is added untrimmed, with its blank.
    // Cutting at p + 1 keeps the "]" in the piece and leaves the "[" to open the next one.
    for (std::size_t p = line.find("]["); p != std::string::npos; p = line.find("][")) {
        std::string piece = line.substr(0, p + 1);
        while (!piece.empty() && blank(piece.front()))
            piece.erase(0, 1);
        while (!piece.empty() && blank(piece.back()))
            piece.pop_back();
        out.push_back(piece);
        line.erase(0, p + 1);
    }
    out.push_back(line);
    return out;
}

TEST(SplitCommandLine, AgreesWithTheRuleOnRandomLines)
{
    // The brackets stand twice to make "][" frequent. The array has no closing zero, so its
    // sizeof, 11, is the number of characters to choose from.
    const char alphabet[] = {'[', ']', '[', ']', ' ', '\t', '\x01', 'A', 'b', '\xA0', '\xFF'};
    // A linear congruential generator with a fixed seed gives the same lines on every run. The
    // unsigned product wraps at 2^32, and the shift drops the low bits, which repeat with short
    // periods. next(n) returns 0 to n - 1.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        for (std::uint32_t len = next(24); len > 0; --len)
            line += alphabet[next(sizeof alphabet)];
        TDDEHandler h;
        h.SplitCommandLine(line);
        ASSERT_EQ(Pending(h), ReferenceSplit(line)) << "line: " << ::testing::PrintToString(line);
    }
}

// The list's rule applied entry by entry, building every command of a
// request: what the bounded splitting must give.
struct TReferenceList {
    std::deque<std::string> Entries;
    // Sum of the sizes of Entries; appending and removing below must both keep it so.
    std::size_t Chars = 0;
    std::uint64_t Dropped = 0;

    void Append(std::string entry)
    {
        // Checked before anything is added: if an oversized entry reached the loop below, it would
        // push out the whole list and then itself.
        if (entry.size() > TDDEHandler::MaxPendingChars) {
            ++Dropped;
            return;
        }
        Chars += entry.size();
        Entries.push_back(std::move(entry));
        // Ends at the latest with the new entry alone, whose characters fit by the check above.
        while (Entries.size() > TDDEHandler::MaxPendingCommands ||
               Chars > TDDEHandler::MaxPendingChars) {
            Chars -= Entries.front().size();
            Entries.pop_front();
            ++Dropped;
        }
    }

    void Execute(std::string_view text)
    {
        for (const std::string& line : Lines(text))
            for (std::string& entry : ReferenceSplit(line))
                Append(std::move(entry));
    }
};

TEST(RequestBound, TextOverTheBoundIsRefusedWhole)
{
    constexpr std::size_t bound = TDDEHandler::MaxExecuteChars;
    TDDEHandler h;
    h.Conversation().Execute("[A]");
    const std::string breaks(bound + 1, '\n');
    EXPECT_EQ(h.Conversation().Execute(breaks), DDE_FNOTPROCESSED);
    EXPECT_THAT(Pending(h), ElementsAre("[A]"));
    EXPECT_EQ(h.DroppedCommands(), 0u);

    // Only the text up to the first zero counts.
    EXPECT_EQ(h.Conversation().Execute("[B]" + std::string(1, '\0') + breaks), DDE_FACK);
    EXPECT_THAT(Pending(h), ElementsAre("[A]", "[B]"));

    // A text of exactly the bound is split; its newest entries fill the list.
    EXPECT_EQ(h.Conversation().Execute(std::string_view(breaks).substr(1)), DDE_FACK);
    EXPECT_EQ(h.PendingCommands().size(), TDDEHandler::MaxPendingCommands);
    EXPECT_EQ(h.PendingCommands().front(), "");
    // The request's empty entries, bound of them, came on top of "[A]" and "[B]", so bound + 2 in
    // all, and the list keeps MaxPendingCommands of those.
    EXPECT_EQ(h.DroppedCommands(), bound + 2 - TDDEHandler::MaxPendingCommands);
}

// An entry that fills the list alone pushes out every older entry, also when
// later entries of the same request push it out in turn.
TEST(RequestBound, EntriesPushedOutWithinARequestTakeTheOlderListWithThem)
{
    TDDEHandler h;
    h.Conversation().Execute("[old]");
    const std::string full(TDDEHandler::MaxPendingChars, 'x');
    EXPECT_EQ(h.Conversation().Execute(full + "\n[b]"), DDE_FACK);
    EXPECT_THAT(Pending(h), ElementsAre("[b]"));
    EXPECT_EQ(h.DroppedCommands(), 2u);
}

// Random requests of short commands, blank lines and entries around the
// character bound give the same list and the same count of dropped entries
// as appending every entry one by one.
TEST(RequestBound, SameListAsAppendingEntryByEntry)
{
    std::uint32_t seed = 2024;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 8; ++round) {
        // The handler and the model live through four requests, so a later request can meet a list
        // that is already partly full or at its bound.
        TDDEHandler h;
        TReferenceList reference;
        for (int request = 0; request < 4; ++request) {
            std::string text;
            for (std::uint32_t chunk = 1 + next(3); chunk > 0; --chunk) {
                switch (next(3)) {
                case 0:
                    for (std::uint32_t n = next(6000); n > 0; --n) {
                        text += next(4) == 0 ? " [a][bb] " : "[c]";
                        text += next(2) == 0 ? "\n" : "\r\n";
                    }
                    break;
                case 1: {
                    const std::size_t quarter = TDDEHandler::MaxPendingChars / 4;
                    // Between one and five quarters of the character bound, shifted by -2 to 2
                    // characters. Four quarters land at or near the exact bound, where an entry
                    // only just fits or is refused; five go well over it.
                    text += std::string(quarter * (1 + next(5)) + next(5) - 2, 'x');
                    text += '\n';
                    break;
                }
                default:
                    // Empty entries use up no characters, so only the bound on the count can push
                    // entries out here.
                    text.append(next(10000), '\n');
                }
            }
            h.HandleExecuteMacro(h.Conversation(), TLines(text));
            reference.Execute(text);
            ASSERT_EQ(h.PendingCommands(), reference.Entries) << "round " << round;
            ASSERT_EQ(h.DroppedCommands(), reference.Dropped) << "round " << round;
        }
    }
}

struct NameCase {
    const char* path;
    const char* service;
};

// The folder is removed first, then everything from the first dot on. Cutting at the dot first
// would shorten "/opt/v1.2/moravel" to "/opt/v1" and give the service name "v1".
TEST(DdeServiceName, FileNameUpToFirstDot)
{
    const NameCase cases[] = {
        {"/usr/bin/moravel", "moravel"},
        {"Viewer.exe", "Viewer"},
        {"a.b.exe", "a"},
        {"/opt/v1.2/moravel", "moravel"},
        {"./build/moravel", "moravel"},
        {"", ""},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(DdeServiceName(c.path), c.service) << c.path;
}

}  // namespace

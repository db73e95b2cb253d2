// The command topic's handling of what other programs post to it: the
// execute text cut into lines and bracketed commands, queued under the
// pending list's bounds, and the poke, request and advise answers, on
// arbitrary bytes. Requests come in a row, so the bounds are checked as
// the list fills and drops, not only on an empty one.
#include "shell/DDEHandler.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void CheckBounds(const moravel::TDDEHandler& handler)
{
    using moravel::TDDEHandler;
    const moravel::TCommandList& pending = handler.PendingCommands();
    if (pending.size() > TDDEHandler::MaxPendingCommands)
        __builtin_trap();
    std::size_t chars = 0;
    for (const std::string& entry : pending)
        chars += entry.size();
    if (chars > TDDEHandler::MaxPendingChars)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    moravel::TDDEHandler handler;
    moravel::TDdeServerConv& conv = handler.Conversation();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // A 0x01 byte separates requests; the first byte of each picks its kind.
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\x01', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view request = input.substr(start, end - start);
        const std::string_view body = request.empty() ? request : request.substr(1);
        switch (request.empty() ? 0 : request.front() % 4) {
        case 0: {
            const unsigned answer = conv.Execute(body);
            if (answer != moravel::DDE_FACK && answer != moravel::DDE_FNOTPROCESSED)
                __builtin_trap();
            break;
        }
        case 1: {
            const std::size_t cut = body.find('=');
            const std::string_view item = body.substr(0, cut);
            const std::string_view value =
                cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
            (void)conv.Poke(item, value);
            break;
        }
        case 2:
            (void)conv.Request(body);
            break;
        default:
            (void)conv.Advise(body);
            break;
        }
        CheckBounds(handler);
        start = end + 1;
    }
    return 0;
}

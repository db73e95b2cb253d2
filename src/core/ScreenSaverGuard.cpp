#include "core/ScreenSaverGuard.h"

#include <utility>

namespace moravel {

TScreenSaverGuard::TScreenSaverGuard(TWays ways) : fWays(std::move(ways))
{
}

TScreenSaverGuard::~TScreenSaverGuard()
{
    Follow(false);
    // A request still out is answered inside Finish, while this guard is
    // here to hand a late grant back.
    for (const auto& way : fWays)
        if (way)
            way->Finish();
}

void TScreenSaverGuard::Follow(bool showRunning)
{
    fWanted = showRunning;
    if (showRunning) {
        // One at a time: a request still out will do, its answer is kept.
        if (!fHeld && fAsking == 0)
            Ask(0);
        return;
    }
    if (fHeld) {
        const THeld held = *std::exchange(fHeld, std::nullopt);
        fWays[held.way]->UnInhibit(held.cookie);
    }
}

void TScreenSaverGuard::Ask(std::size_t way)
{
    while (way < fWays.size() && !fWays[way])
        ++way;
    if (way >= fWays.size())
        return;  // no way keeps the screen awake here
    const std::uint64_t request = ++fLastRequest;
    fAsking = request;
    fWays[way]->Inhibit([this, request, way](std::optional<std::uint32_t> cookie) {
        Answered(request, way, cookie);
    });
}

void TScreenSaverGuard::Answered(std::uint64_t request, std::size_t way,
                                 std::optional<std::uint32_t> cookie)
{
    if (request != fAsking || fHeld) {
        // Not the answer awaited (a way that answered twice): whatever it
        // grants is not wanted.
        if (cookie)
            fWays[way]->UnInhibit(*cookie);
        return;
    }
    fAsking = 0;
    if (!cookie) {
        if (fWanted)
            Ask(way + 1);
        return;
    }
    if (fWanted)
        fHeld = THeld{way, *cookie};
    else
        fWays[way]->UnInhibit(*cookie);  // the show stopped while it was asked for
}

void TAwakeSlideTimer::SetGuard(std::unique_ptr<TScreenSaverGuard> guard)
{
    fGuard = std::move(guard);
    if (fGuard)
        fGuard->Follow(fTimer.IsActive());
}

void TAwakeSlideTimer::Start()
{
    fTimer.Start();
    if (fGuard)
        fGuard->Follow(fTimer.IsActive());
}

void TAwakeSlideTimer::Stop()
{
    fTimer.Stop();
    if (fGuard)
        fGuard->Follow(fTimer.IsActive());
}

}  // namespace moravel

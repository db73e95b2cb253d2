#pragma once
// Keeps the screen awake while the slide show runs. The show's one record is
// its timer's enabled state; TAwakeSlideTimer follows it and tells the guard,
// which holds exactly one inhibition from the show's start until it stops,
// asked of the desktop's ways in turn (the session bus's screen saver
// service, then the window system's own), and never leaves one behind: a
// grant that comes only after the show stopped is handed back at once, and
// what is held when the program ends is released on the way out.
#include "core/ViewerSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace moravel {

// One way of keeping the screen saver off.
class IScreenSaverInhibitor {
public:
    // The answer to an Inhibit: the cookie that releases the inhibition, or
    // none when this way cannot give one (no service, an error, a reply that
    // is not a cookie).
    using TReply = std::function<void(std::optional<std::uint32_t> cookie)>;
    virtual ~IScreenSaverInhibitor() = default;
    // Asks for an inhibition. `reply` runs once on this thread, later or
    // before Inhibit returns.
    virtual void Inhibit(TReply reply) = 0;
    // Releases the inhibition `cookie` names.
    virtual void UnInhibit(std::uint32_t cookie) = 0;
    // The program is ending: waits a bounded time for the answers still out
    // (their replies run now) and for what was sent to arrive. No reply runs
    // after it returns.
    virtual void Finish() = 0;
};

class TScreenSaverGuard {
public:
    using TWays = std::vector<std::unique_ptr<IScreenSaverInhibitor>>;
    // `ways` in the order they are tried.
    explicit TScreenSaverGuard(TWays ways);
    // Releases what it holds and finishes every way.
    ~TScreenSaverGuard();
    TScreenSaverGuard(const TScreenSaverGuard&) = delete;
    TScreenSaverGuard& operator=(const TScreenSaverGuard&) = delete;

    // The slide show runs (true) or not: holds or releases.
    void Follow(bool showRunning);
    // An inhibition is held now.
    bool Holding() const { return fHeld.has_value(); }

private:
    struct THeld {
        std::size_t way;
        std::uint32_t cookie;
    };
    void Ask(std::size_t way);
    void Answered(std::uint64_t request, std::size_t way, std::optional<std::uint32_t> cookie);

    TWays fWays;
    bool fWanted = false;
    // The one request out, by its number (0: none).
    std::uint64_t fAsking = 0;
    std::uint64_t fLastRequest = 0;
    std::optional<THeld> fHeld;
};

// The slide show's timer, followed by the screen saver guard.
class TAwakeSlideTimer final : public ISlideTimer {
public:
    explicit TAwakeSlideTimer(ISlideTimer& timer) : fTimer(timer) {}
    // From now on the guard follows the timer; it goes with this timer.
    void SetGuard(std::unique_ptr<TScreenSaverGuard> guard);

    void Start() override;
    void Stop() override;
    bool IsActive() const override { return fTimer.IsActive(); }
    void SetInterval(int milliseconds) override { fTimer.SetInterval(milliseconds); }

private:
    ISlideTimer& fTimer;
    std::unique_ptr<TScreenSaverGuard> fGuard;
};

}  // namespace moravel

#pragma once
// A fake picture view, timer and clock for driving the transition engine.
#include "transitions/TransitionEngine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace moravel::test {

struct TPresented {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;  // rows without padding
};

inline std::vector<std::uint8_t> PixelsOf(const TFrame& f)
{
    std::vector<std::uint8_t> v;
    v.reserve(static_cast<std::size_t>(f.Width()) * f.Height() * 3);
    for (int y = 0; y < f.Height(); ++y)
        v.insert(v.end(), f.Row(y), f.Row(y) + 3 * f.Width());
    return v;
}

class TFakeView : public ITransitionHost {
public:
    int Width = 0, Height = 0;
    // What the view displays: called to fill a frame at each RenderDisplayTo.
    std::function<void(TFrame&)> Display = [](TFrame& f) { f.Fill(0, 0, 0); };
    int Renders = 0;
    int SuspendCount = 0;
    int Refreshes = 0;
    std::vector<TPresented> Presented;
    std::vector<std::string> Log;  // "suspend", "resume", "refresh", "present"

    int ClientWidth() const override { return Width; }
    int ClientHeight() const override { return Height; }
    void RenderDisplayTo(TFrame& frame) override
    {
        ++Renders;
        Display(frame);
    }
    void SuspendPainting() override
    {
        ++SuspendCount;
        Log.push_back("suspend");
    }
    void ResumePainting() override
    {
        if (SuspendCount > 0)
            --SuspendCount;
        Log.push_back("resume");
    }
    void RefreshDisplay() override
    {
        ++Refreshes;
        Log.push_back("refresh");
    }
    void PresentFrame(const TFrame& frame) override
    {
        Presented.push_back({frame.Width(), frame.Height(), PixelsOf(frame)});
        Log.push_back("present");
    }
};

class TFakeTimer : public ITransitionTimer {
public:
    int Interval = -1;
    bool Enabled = true;  // the engine must switch it off at construction
    void SetInterval(int ms) override { Interval = ms; }
    void SetEnabled(bool e) override { Enabled = e; }
};

class TFakeClock : public ITickCounter {
public:
    std::uint32_t Now = 0;
    std::uint32_t TickCount() override { return Now; }
};

}  // namespace moravel::test

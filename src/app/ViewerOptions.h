#pragma once
// What the viewer reads of the Options dialog's controls, at the moment of
// use: the viewer never copies these options.

namespace moravel {

class TViewerOptions {
public:
    virtual ~TViewerOptions() = default;
    virtual bool AutoLoop() const = 0;        // "Auto Loop": wrap at the list's ends
    virtual bool AutoRotate() const = 0;      // "Audo Rotate": turn upright by EXIF orientation
    virtual bool AutoFit() const = 0;         // the hidden fit box, always unchecked
    virtual int TransitionIndex() const = 0;  // selected entry of the transition list, -1 for none
    virtual int
    TransitionCount() const = 0;  // number of entries, the last being "Random Transitions"
};

// The options a new user starts with, for use before (and without) the
// Options dialog: looping and auto-rotation on, random transitions.
class TFirstRunOptions : public TViewerOptions {
public:
    bool AutoLoop() const override { return autoLoop; }
    bool AutoRotate() const override { return autoRotate; }
    bool AutoFit() const override { return false; }
    int TransitionIndex() const override { return transitionIndex; }
    int TransitionCount() const override { return 11; }

    bool autoLoop = true;
    bool autoRotate = true;
    int transitionIndex = 10;
};

}  // namespace moravel

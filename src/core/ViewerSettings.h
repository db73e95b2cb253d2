#pragma once
// The options the viewer's rules read at the moment of use. The Options
// dialog hands over a fresh copy whenever one of its controls for them
// changes, so they act at once, as the controls always have.
namespace moravel {

struct TViewerSettings {
    // Steps and the slide show wrap around at the list's ends.
    bool autoLoop = false;
    // Pictures are turned upright by their EXIF orientation.
    bool autoRotate = false;
    // A transition is drawn at random for every picture change.
    bool randomTransitions = false;
    // The start-up picture stays fitted after it is shown (never set by the
    // dialog, which keeps its box hidden and unchecked).
    bool autoFit = false;
    // The list holds the pictures of every folder below the opened one.
    bool subfolders = false;
    // The list's order is a random permutation, new at every round.
    bool shuffle = false;
    // The list takes every type the decoders read, not only the four
    // patterns it starts with.
    bool allTypes = false;
    bool operator==(const TViewerSettings&) const = default;
};

}  // namespace moravel

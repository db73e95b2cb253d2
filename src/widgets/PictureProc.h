#pragma once
// The picture view's image processing: operations that change the picture in
// memory (never the file on disk).
namespace moravel {

class TPictureView;

class TPictureProc {
public:
    explicit TPictureProc(TPictureView& view) : fView(view) {}

    // Turns the picture by `angle` degrees, positive counter-clockwise: 90 is
    // a quarter turn counter-clockwise, 270 one clockwise. Quarter turns move
    // pixels exactly; other angles fill the uncovered corners with the
    // view's background, without anti-aliasing. Raises ImageChange.
    void RotatePicture(double angle);

private:
    TPictureView& fView;
};

}  // namespace moravel

#pragma once
// 3 x 3 matrices of colour conversions (primaries to XYZ and back), row
// major, shared by the colour manager and the tone mapping.
#include <array>

namespace moravel {

using TMatrix3 = std::array<double, 9>;

constexpr double Determinant3(const TMatrix3& a)
{
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// The inverse by cofactors; not finite when `a` is singular (callers that
// take matrices from files check the determinant first).
constexpr TMatrix3 Inverse3(const TMatrix3& a)
{
    const double det = Determinant3(a);
    return {(a[4] * a[8] - a[5] * a[7]) / det,
            (a[2] * a[7] - a[1] * a[8]) / det,
            (a[1] * a[5] - a[2] * a[4]) / det,
            (a[5] * a[6] - a[3] * a[8]) / det,
            (a[0] * a[8] - a[2] * a[6]) / det,
            (a[2] * a[3] - a[0] * a[5]) / det,
            (a[3] * a[7] - a[4] * a[6]) / det,
            (a[1] * a[6] - a[0] * a[7]) / det,
            (a[0] * a[4] - a[1] * a[3]) / det};
}

}  // namespace moravel

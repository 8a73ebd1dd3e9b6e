// Least-squares fit of a sine of known frequency to a signal: the one fit
// the signal-level tests share.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace kelsrc_test {

struct SineFit {
    double amplitude;    // of the fitted sine
    double residualRms;  // RMS of what the fit does not explain
    double offset;       // the fitted constant (0 unless asked for)
    double relativeResidual() const { return residualRms / amplitude; }
};

// Fits a sin + b cos (+ c when withOffset) at `freq` cycles per sample to
// x[first, last).
inline SineFit fitSine(const std::vector<double> &x, size_t first, size_t last, double freq, bool withOffset = false) {
    const double twoPi = 6.283185307179586;
    // Normal equations of the basis (sin, cos, 1); without an offset the third
    // row and column reduce to the identity.
    double m[3][3] = {}, rhs[3] = {};
    for (size_t i = first; i < last; ++i) {
        const double basis[3] = {std::sin(twoPi * freq * static_cast<double>(i)),
                                 std::cos(twoPi * freq * static_cast<double>(i)), withOffset ? 1.0 : 0.0};
        for (int r = 0; r < 3; ++r) {
            rhs[r] += x[i] * basis[r];
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
        }
    }
    if (!withOffset) m[2][2] = 1.0;
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) mk[r][c] = c == k ? rhs[r] : m[r][c];
        coef[k] = det(mk) / d;
    }
    double err = 0;
    for (size_t i = first; i < last; ++i) {
        const double model = coef[0] * std::sin(twoPi * freq * static_cast<double>(i)) +
                             coef[1] * std::cos(twoPi * freq * static_cast<double>(i)) + coef[2];
        err += (x[i] - model) * (x[i] - model);
    }
    const double n = static_cast<double>(last - first);
    return SineFit{std::hypot(coef[0], coef[1]), std::sqrt(err / n), coef[2]};
}

inline SineFit fitSine(const std::vector<double> &x, double freq, bool withOffset = false) {
    return fitSine(x, 0, x.size(), freq, withOffset);
}

}  // namespace kelsrc_test

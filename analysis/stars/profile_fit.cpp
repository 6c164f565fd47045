#include "analysis/stars/profile_fit.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace velaro::stars {
namespace {

constexpr double kFwhmPerSigma = 2.354820045030949;  // 2 sqrt(2 ln 2)
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fit: a circular Gaussian A exp(-k r^2) around (x0, y0) on the sky that the
// ring gave, to the unsaturated pixels within reach of the centroid.
struct FitData {
    std::vector<double> x, y, v;
    // exp(-k r^2) of every pixel at the parameters last asked for: the solver
    // asks for the residuals and then the Jacobian at the same point.
    std::vector<double> e;
    double at[4] = {NAN, NAN, NAN, NAN};

    const std::vector<double>& Exps(double x0, double y0, double k) {
        if (!(at[1] == x0 && at[2] == y0 && at[3] == k)) {
            e.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                const double dx = x[i] - x0, dy = y[i] - y0;
                e[i] = std::exp(-k * (dx * dx + dy * dy));
            }
            at[1] = x0, at[2] = y0, at[3] = k;
        }
        return e;
    }
};

int GaussResiduals(const gsl_vector* p, void* data, gsl_vector* f) {
    auto& d = *static_cast<FitData*>(data);
    const double a = gsl_vector_get(p, 0), x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2), k = gsl_vector_get(p, 3);
    const std::vector<double>& e = d.Exps(x0, y0, k);
    for (std::size_t i = 0; i < d.v.size(); ++i) gsl_vector_set(f, i, a * e[i] - d.v[i]);
    return GSL_SUCCESS;
}

int GaussJacobian(const gsl_vector* p, void* data, gsl_matrix* j) {
    auto& d = *static_cast<FitData*>(data);
    const double a = gsl_vector_get(p, 0), x0 = gsl_vector_get(p, 1), y0 = gsl_vector_get(p, 2), k = gsl_vector_get(p, 3);
    const std::vector<double>& exps = d.Exps(x0, y0, k);
    for (std::size_t i = 0; i < d.v.size(); ++i) {
        const double dx = d.x[i] - x0, dy = d.y[i] - y0, r2 = dx * dx + dy * dy;
        const double e = exps[i];
        gsl_matrix_set(j, i, 0, e);
        gsl_matrix_set(j, i, 1, 2.0 * a * k * e * dx);
        gsl_matrix_set(j, i, 2, 2.0 * a * k * e * dy);
        gsl_matrix_set(j, i, 3, -a * e * r2);
    }
    return GSL_SUCCESS;
}

// A star's fit from the centroid and the half width converges in about ten
// steps; light that is no star can wander for hundreds.
constexpr std::size_t kMaxFitSteps = 50;

// From this sigma on the fit takes the pixels in blocks of 2 x 2: by then a
// block is a small part of the star's width.
constexpr double kBinnedSigma = 4.0;

}  // namespace

double FitGaussianFwhm(const Window& w, double cx, double cy, double sigma, double amplitude) {
    // GSL's default handler aborts the program on an error; ours are reported
    // by return codes and handled here.
    static std::once_flag quiet;
    std::call_once(quiet, [] { gsl_set_error_handler_off(); });

    FitData d;
    // Beyond three sigma a Gaussian holds about one percent of its peak: those
    // pixels say little about the width and much about the sky's noise.
    const double reach = std::max(3.0, 3.0 * sigma);
    // A wide star spreads over thousands of pixels, each costing the solver at
    // every step; blocks of 2 x 2 tell its width as well, at a quarter of the
    // cost. A block's mean is the star seen through a pixel twice as wide: its
    // variance on each axis is larger by (2^2 - 1^2) / 12, taken off below.
    const int bin = sigma >= kBinnedSigma ? 2 : 1;
    const int xa = std::max(w.inX0, int(std::floor(cx - reach)) - 1), xb = std::min(w.inX1, int(std::ceil(cx + reach)) + 1);
    const int ya = std::max(w.inY0, int(std::floor(cy - reach)) - 1), yb = std::min(w.inY1, int(std::ceil(cy + reach)) + 1);
    for (int y = ya; y + bin - 1 <= yb; y += bin)
        for (int x = xa; x + bin - 1 <= xb; x += bin) {
            const double mx = x + 0.5 * (bin - 1), my = y + 0.5 * (bin - 1);
            if ((mx - cx) * (mx - cx) + (my - cy) * (my - cy) > reach * reach) continue;
            double sum = 0;
            bool usable = true;
            for (int j = 0; j < bin && usable; ++j)
                for (int i = 0; i < bin; ++i) {
                    if (w.Use(x + i, y + j) != 1) {
                        usable = false;
                        break;
                    }
                    sum += w.At(x + i, y + j);
                }
            if (!usable) continue;
            d.x.push_back(mx);
            d.y.push_back(my);
            d.v.push_back(sum / (bin * bin));
        }
    const std::size_t n = d.v.size(), p = 4;
    if (n < 2 * p) return kNaN;

    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = GaussResiduals;
    fdf.df = GaussJacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = p;
    fdf.params = &d;
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    // Thousands of pixels against four parameters: the normal equations are
    // far cheaper to solve than a QR decomposition of the whole Jacobian, and
    // the problem is well conditioned once the star is in the window.
    params.solver = gsl_multifit_nlinear_solver_cholesky;
    gsl_multifit_nlinear_workspace* ws = gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p);
    if (!ws) return kNaN;
    double start[4] = {amplitude, cx, cy, 1.0 / (2.0 * sigma * sigma)};
    gsl_vector_view x = gsl_vector_view_array(start, p);
    double fwhm = kNaN;
    int info = 0;
    if (gsl_multifit_nlinear_init(&x.vector, &fdf, ws) == GSL_SUCCESS &&
        gsl_multifit_nlinear_driver(kMaxFitSteps, 1e-8, 1e-8, 0.0, nullptr, nullptr, &info, ws) == GSL_SUCCESS) {
        const gsl_vector* r = gsl_multifit_nlinear_position(ws);
        const double a = gsl_vector_get(r, 0), x0 = gsl_vector_get(r, 1), y0 = gsl_vector_get(r, 2), k = gsl_vector_get(r, 3);
        const double s2 = k > 0 ? 0.5 / k - (bin * bin - 1) / 12.0 : kNaN;
        const double s = s2 > 0 ? std::sqrt(s2) : kNaN;
        // A fit that ran off the star, or to a width the window cannot hold, is no measurement.
        if (a > 0 && s > 0.1 && s < w.size && std::hypot(x0 - cx, y0 - cy) < 2.0 + sigma) fwhm = kFwhmPerSigma * s;
    }
    gsl_multifit_nlinear_free(ws);
    return fwhm;
}

}  // namespace velaro::stars

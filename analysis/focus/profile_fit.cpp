#include "analysis/focus/profile_fit.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace velaro::focus {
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
    for (int y = w.y0; y < w.y0 + w.size; ++y)
        for (int x = w.x0; x < w.x0 + w.size; ++x) {
            if (w.Use(x, y) != 1 || (x - cx) * (x - cx) + (y - cy) * (y - cy) > reach * reach) continue;
            d.x.push_back(x);
            d.y.push_back(y);
            d.v.push_back(w.At(x, y));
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
        const double s = k > 0 ? std::sqrt(0.5 / k) : kNaN;
        // A fit that ran off the star, or to a width the window cannot hold, is no measurement.
        if (a > 0 && s > 0.1 && s < w.size && std::hypot(x0 - cx, y0 - cy) < 2.0 + sigma) fwhm = kFwhmPerSigma * s;
    }
    gsl_multifit_nlinear_free(ws);
    return fwhm;
}

}  // namespace velaro::focus

#include "analysis/extended/seeing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace velaro::extended {

SeeingWindow::SeeingWindow(int frames, int best) : frames_(std::max(1, frames)), best_(std::clamp(best, 1, frames_)) {}

void SeeingWindow::Add(double value) {
    if (!std::isfinite(value)) return;
    values_.push_back(value);
    while (int(values_.size()) > frames_) values_.pop_front();
}

std::optional<double> SeeingWindow::Rolling() const {
    if (values_.empty()) return std::nullopt;
    std::vector<double> v(values_.begin(), values_.end());
    const std::size_t k = std::min<std::size_t>(std::size_t(best_), v.size());
    std::partial_sort(v.begin(), v.begin() + std::ptrdiff_t(k), v.end(), std::greater<>());
    double sum = 0;
    for (std::size_t i = 0; i < k; ++i) sum += v[i];
    return sum / double(k);
}

std::optional<ScatterBand> SeeingWindow::Band() const {
    if (values_.size() < 3) return std::nullopt;
    double mean = 0;
    for (double v : values_) mean += v;
    mean /= double(values_.size());
    double sq = 0;
    for (double v : values_) sq += (v - mean) * (v - mean);
    const double sd = std::sqrt(sq / double(values_.size() - 1));
    return ScatterBand{mean - 2 * sd, mean + 2 * sd};
}

SeeingChange SeeingWindow::Judge(double value) const {
    const auto band = Band();
    if (!band || !std::isfinite(value)) return SeeingChange::Within;
    if (value > band->high) return SeeingChange::Sharper;
    if (value < band->low) return SeeingChange::Softer;
    return SeeingChange::Within;
}

const char* SeeingChangeName(SeeingChange change) {
    switch (change) {
        case SeeingChange::Sharper: return "sharper";
        case SeeingChange::Softer: return "softer";
        default: return "seeing";
    }
}

}  // namespace velaro::extended

#include "focus/history/focus_history.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <ostream>
#include <sstream>

namespace velaro::focus {
namespace {

// A figure with this many decimals; empty when there is none.
std::string Fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "";
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(decimals) << v;
    return text.str();
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvText(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

bool FocusHistory::BetterThanBest(const FocusSample& s) const {
    if (!s.HasStar()) return false;
    if (!best_) return true;
    const FocusSample& b = samples_[*best_];
    if (b.saturated != s.saturated) return b.saturated;
    return *s.hfd < *b.hfd;
}

void FocusHistory::Add(FocusSample sample) {
    if (sample.HasStar() && !std::isfinite(*sample.hfd)) sample.hfd.reset();
    if (sample.fwhm && !std::isfinite(*sample.fwhm)) sample.fwhm.reset();
    if (!sample.HasStar()) {
        sample.fwhm.reset();
        sample.saturated = false;
    }
    skipped_ += sample.skipped;
    samples_.push_back(std::move(sample));
    if (BetterThanBest(samples_.back())) best_ = samples_.size() - 1;
}

void FocusHistory::Reset() {
    samples_.clear();
    best_.reset();
    skipped_ = 0;
}

const FocusSample* FocusHistory::PreviousWithStar() const {
    for (std::size_t i = samples_.size(); i-- > 1;) {
        if (samples_[i - 1].HasStar()) return &samples_[i - 1];
    }
    return nullptr;
}

std::optional<double> FocusHistory::HfdChange() const {
    const FocusSample* latest = Latest();
    const FocusSample* before = PreviousWithStar();
    if (!latest || !latest->hfd || !before) return std::nullopt;
    return *latest->hfd - *before->hfd;
}

std::optional<double> FocusHistory::FwhmChange() const {
    const FocusSample* latest = Latest();
    const FocusSample* before = PreviousWithStar();
    if (!latest || !latest->fwhm || !before || !before->fwhm) return std::nullopt;
    return *latest->fwhm - *before->fwhm;
}

bool FocusHistory::PastBest() const {
    if (!best_) return false;
    // The best frame and the frames with a star after it; past the best once
    // the last kPastBestRises steps between them all went up.
    std::vector<double> run;
    for (std::size_t i = *best_; i < samples_.size(); ++i)
        if (samples_[i].HasStar()) run.push_back(*samples_[i].hfd);
    if (run.size() < std::size_t(kPastBestRises) + 1) return false;
    for (std::size_t i = run.size() - kPastBestRises; i < run.size(); ++i)
        if (!(run[i] > run[i - 1])) return false;
    return true;
}

void FocusHistory::WriteCsv(std::ostream& csv) const {
    csv << "frame,time,x,y,peak,hfd,fwhm,saturated,skipped,note\n";
    for (const FocusSample& s : samples_) {
        csv << s.frame << ',' << Fixed(s.time, 3) << ',';
        if (s.HasStar())
            csv << Fixed(s.x, 3) << ',' << Fixed(s.y, 3) << ',' << Fixed(s.peak, 1) << ',' << Fixed(*s.hfd, 3) << ','
                << (s.fwhm ? Fixed(*s.fwhm, 3) : "") << ',' << int(s.saturated);
        else
            csv << ",,,,,";
        csv << ',' << s.skipped << ',' << CsvText(s.noStar) << '\n';
    }
}

}  // namespace velaro::focus

#include "analysis/extended/region.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace velaro::extended {

Region ClipRegion(const Region& r, int width, int height) {
    const long long x0 = std::max<long long>(r.x, 0), y0 = std::max<long long>(r.y, 0);
    const long long x1 = std::min<long long>((long long)r.x + r.w, width);
    const long long y1 = std::min<long long>((long long)r.y + r.h, height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

std::optional<Region> ParseRegion(const std::string& text) {
    long v[4];
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ',') return std::nullopt;
            ++p;
        }
        if (*p < '0' || *p > '9') return std::nullopt;
        char* end = nullptr;
        errno = 0;
        v[i] = std::strtol(p, &end, 10);
        if (errno || v[i] > 1000000) return std::nullopt;
        p = end;
    }
    if (*p || v[2] < 1 || v[3] < 1) return std::nullopt;
    return Region{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

Region AroundObject(int x0, int y0, int x1, int y1, int width, int height) {
    const int margin = std::max(8, std::max(x1 - x0 + 1, y1 - y0 + 1) / 5);
    return ClipRegion({x0 - margin, y0 - margin, x1 - x0 + 1 + 2 * margin, y1 - y0 + 1 + 2 * margin}, width, height);
}

}  // namespace velaro::extended

// A capture program that rewrites the watched bitmap in place without a lock,
// and what a read of it showed: frames whose every row tells which frame it
// belongs to, a writer thread that truncates the file and writes the next frame
// in 32 KiB pieces at 30 frames a second, and the look at a picture read that
// tells whole frames from mixed ones and from black bands.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "tests/support/bmp_builder.h"

namespace velaro::testing {

// Frame `id` (1..250): every pixel of row y is (id, y mod 256, 1 + y / 256), so
// no pixel is black and each row tells its frame.
inline std::vector<std::uint8_t> RowTaggedFrame(int w, int h, int id) {
    return testbmp::MakeBmp24(w, h, [id](int, int y) {
        return RGB(std::uint8_t(id), std::uint8_t(y), std::uint8_t(1 + y / 256));
    });
}

// What a read showed, walking the rows in file order (bottom-up).
struct Seen {
    bool band = false;   // black rows (or the black end of a row) before rows that were read
    bool mixed = false;  // rows of two frames
    bool whole = false;  // every row read, of one frame
    std::set<int> frames;
};

inline Seen Look(const TBitmap& b, const std::vector<int>& rows) {
    Seen s;
    bool ended = false;  // the data ended: only black may follow
    for (int y : rows) {
        if (y >= b.Height()) {  // an empty picture
            ended = true;
            continue;
        }
        const TColor* row = b.ScanLine(y);
        int x = 0;
        while (x < b.Width() && row[x] != clBlack) {
            const TColor want = RGB(GetRValue(row[x]), std::uint8_t(y), std::uint8_t(1 + y / 256));
            if (row[x] != want) s.mixed = true;  // not a row of any frame
            s.frames.insert(GetRValue(row[x]));
            ++x;
        }
        if (x > 0 && ended) s.band = true;
        if (x < b.Width()) {
            ended = true;
            for (; x < b.Width(); ++x)
                if (row[x] != clBlack) s.band = true;
        }
    }
    s.mixed = s.mixed || s.frames.size() > 1;
    s.whole = !ended && !s.mixed && b.Height() > 0;
    return s;
}

// The rows of a bottom-up file, in the order they stand in it.
inline std::vector<int> FileOrder(int h) {
    std::vector<int> rows;
    for (int y = h - 1; y >= 0; --y) rows.push_back(y);
    return rows;
}

// Writes `frames` in turn to `path` from a thread of its own, from the moment it
// is made until it is destroyed: every 1/30 s it truncates the file and writes
// the next frame in 32 KiB pieces, as a capture program without a lock does.
class RewritingWriter {
public:
    RewritingWriter(std::string path, std::vector<std::vector<std::uint8_t>> frames)
        : path_(std::move(path)), frames_(std::move(frames)), thread_([this] { Run(); }) {}
    ~RewritingWriter() {
        stop_ = true;
        thread_.join();
    }
    RewritingWriter(const RewritingWriter&) = delete;
    RewritingWriter& operator=(const RewritingWriter&) = delete;

    int Written() const { return written_; }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        Clock::time_point due = Clock::now();
        for (std::size_t n = 1; !stop_; ++n) {
            due += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(due);
            const auto& f = frames_[n % frames_.size()];
            const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            for (std::size_t at = 0; at < f.size(); at += 32768)
                if (::write(fd, f.data() + at, std::min<std::size_t>(32768, f.size() - at)) < 0) break;
            ::close(fd);
            ++written_;
        }
    }

    const std::string path_;
    const std::vector<std::vector<std::uint8_t>> frames_;
    std::atomic<bool> stop_{false};
    std::atomic<int> written_{0};
    std::thread thread_;  // last: starts once everything it uses is there
};

}  // namespace velaro::testing

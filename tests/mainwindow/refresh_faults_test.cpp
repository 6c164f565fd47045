// The watched file goes wrong while the timed refresh runs: each fault gives its
// error box (or none) and leaves the window as the tick found it, and the first
// tick after the good file is back works again.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/mainwindow/diagram_fixture.h"
#include "tests/mainwindow/window_fixture.h"

using namespace velaro;
using namespace velaro::testing;

namespace {

const std::string kOpenFails = " kann nicht geöffnet werden. ";
const std::string kNotFound = "Das System kann die angegebene Datei nicht finden.";
const std::string kDenied = "Zugriff verweigert.";
const std::string kInUse = "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird.";

// A 20 x 20 frame, black but for the star at (5, 5) and the probe pixel (8, 8).
PixelFn Frame(int star, int probe) {
    return [=](int x, int y) {
        if (x == 5 && y == 5) return RGB(std::uint8_t(star), 0, 0);
        if (x == 8 && y == 8) return RGB(std::uint8_t(probe), 0, 0);
        return clBlack;
    };
}

struct Fault {
    const char* name;
    // Breaks the watched file; gives what undoes anything it holds (a lock, a
    // folder) before the good file is written again.
    std::function<std::function<void()>(const std::filesystem::path& file)> apply;
    std::optional<std::string> reason;  // the file-open failure's reason, if the open fails
    std::optional<std::string> text;    // any other error box text
    // What the tick leaves in Image1: its size and the red bytes at the star and
    // the probe; nullopt where Image1 keeps the good frame.
    struct Frame1 {
        int w, h, star, probe;
    };
    std::optional<Frame1> image1;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

void Write(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::remove_all(file);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const std::function<void()> kNothing = [] {};

// Unreadable: without write permission for a normal user; for root, which reads
// every file, another program's write lock, which the reader honours.
std::function<void()> MakeUnreadable(const std::filesystem::path& file) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(file, std::filesystem::perms::none);
        return [file] { std::filesystem::permissions(file, std::filesystem::perms::owner_all); };
    }
    const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0);
    return [writer] { ::close(writer); };
}

const std::vector<std::uint8_t> kGood = Bmp24(20, 20, Frame(100, 0));

const Fault kFaults[] = {
    {"deleted", [](auto& f) { return std::filesystem::remove(f), kNothing; }, kNotFound, {}, {}},
    {"a folder",
     [](auto& f) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
         return kNothing;
     },
     kDenied, {}, {}},
    {"unreadable", MakeUnreadable, ::geteuid() == 0 ? kInUse : kDenied, {}, {}},
    // An empty file is an empty picture: every probe of it reads 255, so the tick
    // takes the changed path and Image1 keeps its size with nothing in it.
    {"emptied", [](auto& f) { return Write(f, {}), kNothing; }, {}, {}, Fault::Frame1{20, 20, 255, 255}},
    {"cut in the file header", [](auto& f) { return Write(f, Cut(kGood, 10)), kNothing; }, {}, "Stream-Lesefehler.", {}},
    {"cut in the info header", [](auto& f) { return Write(f, Cut(kGood, 30)), kNothing; }, {}, "Stream-Lesefehler.", {}},
    // Rows are stored bottom-up: cut after rows 19 to 10, the star's and the
    // probe's rows are missing and read black.
    {"cut in the pixels", [](auto& f) { return Write(f, Cut(kGood, 54 + 60 * 10 + 30)), kNothing; }, {}, {},
     Fault::Frame1{20, 20, 0, 0}},
    {"another size",
     [](auto& f) { return Write(f, Bmp24(30, 12, Frame(100, 50))), kNothing; }, {}, {}, Fault::Frame1{30, 12, 100, 50}},
    {"an icon", [](auto& f) { return Write(f, Icon32(16, clWhite)), kNothing; }, {}, "Bitmap ist ungültig.", {}},
    {"a text",
     [](auto& f) {
         const std::string text = "frame 17: sigma 0.70, peak 255 at (320, 240)\n";
         return Write(f, std::vector<std::uint8_t>(text.begin(), text.end())), kNothing;
     },
     {}, "Bitmap ist ungültig.", {}},
};

class RefreshFaults : public WindowTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(RefreshFaults, TheTickReportsTheFaultAndTheGoodFileReadsAgain) {
    const Fault& fault = GetParam();
    const std::filesystem::path file = WriteFile("frame.bmp", kGood);
    Open(file.string());
    form->SpeedButton1->UserClick();  // the star at (5, 5) becomes the scan point
    form->SpeedButton5->UserClick();  // reads the file again: no marker on Image1
    form->SpeedButton8->UserClick();
    desktop.timers.FireAll();         // unchanged
    ASSERT_EQ(Px(5, 5), RGB(100, 0, 0));
    ASSERT_TRUE(Errors().empty());
    const std::string label = form->Label1->Caption();

    const std::function<void()> undo = fault.apply(file);
    desktop.timers.FireAll();

    std::vector<std::string> expected;
    if (fault.reason) expected.push_back("Datei " + file.string() + kOpenFails + *fault.reason);
    if (fault.text) expected.push_back(*fault.text);
    EXPECT_EQ(Errors(), expected);
    EXPECT_TRUE(TimerRefreshOn);
    const Fault::Frame1 frame1 = fault.image1.value_or(Fault::Frame1{20, 20, 100, 0});
    EXPECT_EQ(form->Image1->Width(), frame1.w);
    EXPECT_EQ(form->Image1->Height(), frame1.h);
    EXPECT_EQ(Px(5, 5) & 0xFF, TColor(frame1.star));
    EXPECT_EQ(Px(8, 8) & 0xFF, TColor(frame1.probe));
    if (fault.image1) {
        // The changed path ran: the old frame's diagram on "Altes Bild".
        EXPECT_EQ(BarValue(*form->Image4->Picture().AsBitmap(), 200), 100);
        EXPECT_EQ(LastIntensity, frame1.star);
    } else {
        EXPECT_EQ(form->Label1->Caption(), label);
        EXPECT_EQ(form->Image4->Picture().Graphic(), nullptr);
    }

    undo();
    Write(file, Bmp24(20, 20, Frame(90, 7)));
    desktop.timers.Advance(TApplication::kTimerErrorHoldBackMs);  // past the hold-back after the box
    desktop.timers.FireAll();
    EXPECT_EQ(Errors(), expected) << "no further error once the file is good";
    EXPECT_EQ(form->Image1->Width(), 20);
    EXPECT_EQ(Px(5, 5), RGB(90, 0, 0));
    EXPECT_EQ(Px(8, 8), RGB(7, 0, 0));
    EXPECT_EQ(LastIntensity, 90);
    EXPECT_EQ(BarValue(*form->Image2->Picture().AsBitmap(), 200), 90);
    EXPECT_EQ(BarValue(*form->Image4->Picture().AsBitmap(), 200), frame1.star);
    EXPECT_EQ(form->Label1->Caption().rfind("max.Peak des alten Bildes: " + std::to_string(frame1.star), 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefreshFaults, ::testing::ValuesIn(kFaults), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace

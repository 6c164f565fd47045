// A TForm2 on fake desktop services, with picture files written into a fresh
// temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "mainwindow/kelvor_hauptunit.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/fake_services.h"
#include "tests/support/ico_writer.h"

namespace velaro::testing {

using PixelFn = std::function<TColor(int x, int y)>;

// A 24-bit bitmap file, rows bottom-up.
inline std::vector<std::uint8_t> Bmp24(int w, int h, const PixelFn& pixel) { return testbmp::MakeBmp24(w, h, pixel); }

// An icon file with one 32-bit image of the given colour, fully opaque.
inline std::vector<std::uint8_t> Icon32(int side, TColor colour) {
    const std::uint32_t argb = 0xFF000000u | std::uint32_t(GetRValue(colour)) << 16 |
                               std::uint32_t(GetGValue(colour)) << 8 | GetBValue(colour);
    return IcoFile({SolidIconDib(side, side, argb)});
}

inline PixelFn Fill(TColor c) {
    return [c](int, int) { return c; };
}
// Black with one pixel of the given colour.
inline PixelFn Star(int sx, int sy, TColor c) {
    return [=](int x, int y) { return x == sx && y == sy ? c : clBlack; };
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velaro::testing::MakeTempDir("velaro-window-");
        desktop.app.CreateForm(Form2);
        form = Form2;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    std::string WriteBmp(const std::string& name, int w, int h, const PixelFn& pixel) {
        return WriteFile(name, Bmp24(w, h, pixel));
    }

    // "Open Bitmap" with the dialog confirming `path`, or cancelled for nullopt.
    void Open(const std::optional<std::string>& path) {
        desktop.dialogs.openAnswers.push_back(path);
        form->SpeedButton3->UserClick();
    }

    TColor Px(int x, int y) { return form->Image1->Picture().AsBitmap()->Canvas().Pixels(x, y); }
    TBitmap* Bitmap1() { return form->Image1->Picture().AsBitmap(); }
    std::vector<std::string> Errors() const { return desktop.dialogs.Errors(); }

    FakeDesktop desktop;
    TForm2* form = nullptr;
    std::filesystem::path dir;
};

inline const std::string kNoFileError = "Unbekannte Bilddateierweiterung (.)";

}  // namespace velaro::testing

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

#include "mainwindow/kelvor_hauptunit.h"
#include "tests/bmp/bmp_builder.h"
#include "tests/controls/fake_services.h"

namespace velaro::testing {

using PixelFn = std::function<TColor(int x, int y)>;

// A 24-bit bitmap file, rows bottom-up.
inline std::vector<std::uint8_t> Bmp24(int w, int h, const PixelFn& pixel) { return testbmp::MakeBmp24(w, h, pixel); }

// An icon file with one 32-bit image of the given colour, fully opaque.
inline std::vector<std::uint8_t> Icon32(int side, TColor colour) {
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    const std::uint32_t maskStride = (std::uint32_t(side) + 31) / 32 * 4;
    const std::uint32_t imageSize = 40 + std::uint32_t(side * side) * 4 + maskStride * std::uint32_t(side);
    put(0, 2), put(1, 2), put(1, 2);
    put(std::uint32_t(side), 1), put(std::uint32_t(side), 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2);
    put(imageSize, 4), put(6 + 16, 4);
    put(40, 4), put(std::uint32_t(side), 4), put(std::uint32_t(2 * side), 4), put(1, 2), put(32, 2);
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int i = 0; i < side * side; ++i) {
        out.push_back(GetBValue(colour));
        out.push_back(GetGValue(colour));
        out.push_back(GetRValue(colour));
        out.push_back(255);
    }
    for (std::uint32_t i = 0; i < maskStride * std::uint32_t(side); ++i) out.push_back(0);
    return out;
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
        std::string pattern = (std::filesystem::temp_directory_path() / "velaro-window-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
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

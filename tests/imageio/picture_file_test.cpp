/*
 * Writes picture files into a fresh temporary folder and reads them back, checking how the name
 * selects the format, how a file that cannot be opened is reported, how locks keep readers and
 * writers apart, and how much of a file is read. ReadPictureFile judges the extension before it
 * looks for the file, and decodes after opening it. The fixture PictureFileTest owns the folder;
 * Write fills it with ordinary files and SparseFile with huge ones.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "platform/core/errors.h"
#include "platform/imageio/locked_file.h"
#include "platform/imageio/picture_file.h"
#include "platform/imageio/picture_format.h"
#include "tests/imageio/fixtures.h"

namespace velaro::imageio {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr const char* kFileNotFound = "Das System kann die angegebene Datei nicht finden.";
// Given when a folder on the way is missing or is itself a file; kFileNotFound means the folder
// exists but the last part does not.
constexpr const char* kPathNotFound = "Das System kann den angegebenen Pfad nicht finden.";
constexpr const char* kAccessDenied = "Zugriff verweigert.";
constexpr const char* kInUse =
    "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird.";

// fullName is the absolute name with "." and ".." resolved, which can differ from the name passed
// to ReadPictureFile.
std::string OpenText(const std::string& fullName, const std::string& reason) {
    return "Datei " + fullName + " kann nicht geöffnet werden. " + reason;
}

// Catches the base class Exception, so that one helper serves icons, metafiles and bitmaps
// whatever class their failures have.
std::string ReadError(const std::string& name) {
    return ErrorText<Exception>([&] { ReadPictureFile(name); });
}

// A fresh folder for each test, removed with everything in it afterwards.
class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = velaro::testing::MakeTempDir("velaro-imageio-");
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights again so that the folder can be emptied even if a test took
        // them away. With the error code passed in, a failed cleanup does not throw.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // The stream closes as the function returns, so the bytes are in the file before the caller
    // can open it by the returned name.
    std::string Write(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }

    fs::path dir_;
};

TEST(PictureFormat, ChosenByTheExtensionOfTheFileNamePart) {
    // What counts is the text after the last dot of the last path part, in upper or lower case:
    // d.wmf/x.eMf is an EMF, and a file named just ".bmp" is a bitmap.
    const struct {
        const char* name;
        PictureFormat format;
    } known[] = {
        {"a.bmp", PictureFormat::Bmp},         {"/x/y/A.BMP", PictureFormat::Bmp},
        {"pic.Ico", PictureFormat::Ico},       {"d.wmf/x.eMf", PictureFormat::Emf},
        {"old.WMF", PictureFormat::Wmf},       {"archive.tar.bmp", PictureFormat::Bmp},
        {".bmp", PictureFormat::Bmp},          {"C:\\Bilder\\stern.bmp", PictureFormat::Bmp},
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(PictureFormatOf(k.name), k.format);
    }
}

TEST(PictureFormat, UnknownExtensionsFailWithTheExtensionAsWritten) {
    // A name without an extension is reported with a lone dot, even if a folder in it has one.
    // Spaces count, so ". bmp" is unknown.
    const struct {
        const char* name;
        const char* text;
    } unknown[] = {
        {"x.jpg", "Unbekannte Bilddateierweiterung (.jpg)"},
        {"/pics/Stern.JPeG", "Unbekannte Bilddateierweiterung (.JPeG)"},
        {"x.bmp.txt", "Unbekannte Bilddateierweiterung (.txt)"},
        {"x.bmpx", "Unbekannte Bilddateierweiterung (.bmpx)"},
        {"x. bmp", "Unbekannte Bilddateierweiterung (. bmp)"},
        {"noextension", "Unbekannte Bilddateierweiterung (.)"},
        {"/folder.bmp/noextension", "Unbekannte Bilddateierweiterung (.)"},
        {"ends-in-dot.", "Unbekannte Bilddateierweiterung (.)"},
        {"", "Unbekannte Bilddateierweiterung (.)"},
        {"Größe.Bild", "Unbekannte Bilddateierweiterung (.Bild)"},
    };
    for (const auto& u : unknown) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(ErrorText<EInvalidGraphic>([&] { PictureFormatOf(u.name); }), u.text);
        // The name is judged before any file is looked for.
        EXPECT_EQ(ErrorText<EInvalidGraphic>([&] { ReadPictureFile(u.name); }), u.text);
    }
}

TEST_F(PictureFileTest, OpenFailuresNameTheFullPathAndTheReason) {
    Write("plain.bmp", Bmp24(1, 1, 0));
    fs::create_directory(dir_ / "folder.bmp");
    const std::string d = dir_.string();
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {Path("missing.bmp"), OpenText(d + "/missing.bmp", kFileNotFound)},
        {Path("no/such/folder/x.ico"), OpenText(d + "/no/such/folder/x.ico", kPathNotFound)},
        {Path("folder.bmp"), OpenText(d + "/folder.bmp", kAccessDenied)},
        {Path("plain.bmp/inner.bmp"), OpenText(d + "/plain.bmp/inner.bmp", kPathNotFound)},
        {d + "/./folder.bmp/../missing.WMF", OpenText(d + "/missing.WMF", kFileNotFound)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorText<EFOpenError>([&] { ReadPictureFile(c.name); }), c.text);
    }
}

TEST_F(PictureFileTest, RelativeNamesAreShownAgainstTheWorkingFolder) {
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(FullFileName("a/../b.bmp"), cwd + "/b.bmp");
    // The missing folder cancels out against "..", so the reason is a missing file in the working
    // folder. The next check keeps the folder in the name and gets the path reason instead.
    EXPECT_EQ(ErrorText<EFOpenError>([] { ReadPictureFile("velaro-no-such-folder/../velaro-no-such-file.bmp"); }),
              OpenText(cwd + "/velaro-no-such-file.bmp", kFileNotFound));
    EXPECT_EQ(ErrorText<EFOpenError>([] { ReadPictureFile("velaro-no-such-folder/x.bmp"); }),
              OpenText(cwd + "/velaro-no-such-folder/x.bmp", kPathNotFound));
}

TEST_F(PictureFileTest, UnreadableFileIsAccessDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    // The icon itself is valid, so the missing permission is what stops the read. TearDown can
    // still delete the file, because that takes rights on the folder, not on the file.
    std::string name = Write("secret.ico", IcoFile({SolidIconDib(1, 1, 0)}));
    ::chmod(name.c_str(), 0);
    EXPECT_EQ(ErrorText<EFOpenError>([&] { ReadPictureFile(name); }), OpenText(name, kAccessDenied));
}

TEST_F(PictureFileTest, PipesAreRefusedWithoutWaitingForAWriter) {
    std::string name = Path("pipe.bmp");
    // A plain open of a pipe for reading blocks until a writer appears, so a reader that waited
    // would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    EXPECT_EQ(ErrorText<EFOpenError>([&] { ReadPictureFile(name); }), OpenText(name, kAccessDenied));
}

TEST_F(PictureFileTest, AFileWriteLockedByAnotherProgramCannotBeOpened) {
    std::string name = Write("locked.ico", IcoFile({SolidIconDib(1, 1, 0xFF00FF00)}));
    int writer = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Zero start and length make the lock cover the whole file, and the F_OFD commands need l_pid
    // to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This lock belongs to the open file description, not to the process, so it conflicts with
    // ReadPictureFile although both run in one process. A classic F_SETLK lock would not.
    ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(ErrorText<EFOpenError>([&] { ReadPictureFile(name); }), OpenText(name, kInUse));
    ::close(writer);  // the writer is done: the file reads again
    EXPECT_EQ(ReadPictureFile(name)->Kind(), GraphicKind::Icon);
}

TEST_F(PictureFileTest, WhileReadingWritersThatLockAreKeptOut) {
    std::string name = Write("busy.emf", EmfFile());
    // Opens the file anew on each call so that its lock competes with the one LockedFile holds,
    // and closes it again so that a lock it did get does not linger. F_OFD_SETLK returns at once
    // instead of waiting.
    auto tryWriteLock = [&] {
        int writer = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int rc = ::fcntl(writer, F_OFD_SETLK, &lock);
        ::close(writer);
        return rc == 0;
    };
    {
        LockedFile reading(name);
        EXPECT_FALSE(tryWriteLock());
        LockedFile otherReader(name);  // readers share the file
    }
    // Both readers ended with the block above, and their locks with them.
    EXPECT_TRUE(tryWriteLock());
}

TEST_F(PictureFileTest, ReadsEachFormatIntoANewGraphic) {
    auto icon = ReadPictureFile(Write("i.ICO", IcoFile({SolidIconDib(5, 3, 0xFF123456)})));
    EXPECT_EQ(icon->Kind(), GraphicKind::Icon);
    EXPECT_EQ(icon->Width(), 5);
    auto emf = ReadPictureFile(Write("e.emf", EmfFile()));
    EXPECT_EQ(emf->Kind(), GraphicKind::Metafile);
    EXPECT_EQ(emf->Width(), 400);
    EXPECT_EQ(emf->Height(), 100);
    // 1440 units at 1440 per inch are one inch, which makes 96 px.
    auto wmf = ReadPictureFile(Write("w.Wmf", PlaceableWmf(WmfBody(false), 0, 0, 1440, 720, 1440)));
    EXPECT_EQ(wmf->Kind(), GraphicKind::Metafile);
    EXPECT_FALSE(static_cast<TMetafile&>(*wmf).Enhanced());
    EXPECT_EQ(wmf->Width(), 96);
    // The extension decides, not the content.
    EXPECT_EQ(ReadError(Write("emf-named.wmf", EmfFile())), "Metadatei ist ungültig");
    EXPECT_EQ(ReadError(Write("icon-named.emf", IcoFile({SolidIconDib(1, 1, 0)}))), "Metadatei ist ungültig");
}

TEST_F(PictureFileTest, EmptyIconsAndMetafilesAreInvalid) {
    EXPECT_EQ(ReadError(Write("empty.ico", {})), "Ungültiges Symbol");
    EXPECT_EQ(ReadError(Write("empty.emf", {})), "Metadatei ist ungültig");
    EXPECT_EQ(ReadError(Write("empty.wmf", {})), "Metadatei ist ungültig");
}

TEST_F(PictureFileTest, BitmapsDecodeAsTheyStandOnDisk) {
    auto bmp = ReadPictureFile(Write("Stern.BMP", Bmp24(3, 2, 0x0000FF)));  // pure blue
    // ASSERT ends the test on a wrong kind, because the static_cast below does not check it.
    ASSERT_EQ(bmp->Kind(), GraphicKind::Bitmap);
    auto& bitmap = static_cast<TBitmap&>(*bmp);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.Canvas().Pixels(2, 1), clBlue);
    // Just emptied by the writer: an empty picture, no error.
    auto empty = ReadPictureFile(Write("empty.bmp", {}));
    EXPECT_EQ(empty->Kind(), GraphicKind::Bitmap);
    EXPECT_EQ(empty->Width(), 0);
    // "BM" is the right signature, but the file ends inside its header, which is a read error. The
    // 100 bytes of 0xFF are long enough for that header and fail on their content.
    EXPECT_EQ(ReadError(Write("cut.bmp", {'B', 'M', 0, 0})), "Stream-Lesefehler");
    EXPECT_EQ(ReadError(Write("jpeg.bmp", Bytes(100, 0xFF))), "Bitmap ist ungültig");
}

// Makes a sparse file of `size` bytes whose first bytes are `head`: nothing but
// the head takes room on disk, so reading it whole would show as gigabytes of
// memory.
std::string SparseFile(const std::string& name, const Bytes& head, off_t size) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ASSERT cannot be used here, as gtest allows it only in functions that return void.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return name;
}

// The cast comes before the shift because 10 * 2^30 = 10,737,418,240 does not fit a 32-bit int.
constexpr off_t kTenGigabytes = off_t(10) << 30;

TEST_F(PictureFileTest, HugeIconsAndMetafilesAreRefusedUnread) {
    // The icon at the head is valid, so the length of the file is what gets it refused.
    Bytes ico = IcoFile({SolidIconDib(2, 2, 0xFF000000)});
    EXPECT_EQ(ReadError(SparseFile(Path("huge.ico"), ico, kTenGigabytes)), "Ungültiges Symbol");
    EXPECT_EQ(ReadError(SparseFile(Path("huge.emf"), EmfFile(), kTenGigabytes)), "Metadatei ist ungültig");
    // Just within the bound the file is read, and the zeros after the records do
    // no harm.
    auto m = ReadPictureFile(SparseFile(Path("padded.emf"), EmfFile(), kMaxIconOrMetafileBytes));
    EXPECT_EQ(m->Width(), 400);
    // One byte past the bound is refused, while the file of exactly that size above is read.
    EXPECT_EQ(ReadError(SparseFile(Path("over.wmf"), WmfBody(false), kMaxIconOrMetafileBytes + 1)),
              "Metadatei ist ungültig");
}

TEST_F(PictureFileTest, AHugeBitmapIsReadOnlyAsFarAsItsHeadersReach) {
    Bytes bmp = Bmp24(2, 2, 0x00FF00);
    // Bitmaps are not held to the icon and metafile bound, as their headers tell how far to read.
    // Here a row is 2 * 3 = 6 bytes, padded to 8, so two rows need 16 bytes of pixels out of the
    // ten gigabytes.
    std::string name = SparseFile(Path("huge.bmp"), bmp, kTenGigabytes);
    auto picture = ReadPictureFile(name);
    EXPECT_EQ(picture->Width(), 2);
    EXPECT_EQ(static_cast<TBitmap&>(*picture).Canvas().Pixels(1, 1), 0x00FF00u);
}

}  // namespace
}  // namespace velaro::imageio

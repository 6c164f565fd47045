// Error types of the platform layer. Every failure the program can meet is raised
// as one of these; the application's message loop is the one place that catches
// them and shows their message in the error box.
#pragma once

#include <exception>
#include <string>

namespace velaro {

// A message as a sentence in a box or a tool's line: a "." is added when its
// last byte (unsigned) lies above '.', so that a message ending in a letter,
// a digit or a quote gets one and one ending in "." or "!" is left alone.
inline std::string ErrorSentence(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

// `Message()` is the system's own text, the only one the user ever sees.
// `Detail()` says, for developers, which rule a reader found broken ("bit mask
// with a hole"); tools print it, the window never shows it.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, std::string detail = {})
        : message_(std::move(message)), detail_(std::move(detail)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    const std::string& Detail() const noexcept { return detail_; }

private:
    std::string message_;
    std::string detail_;
};

// An operation that the object's present state does not allow (a canvas on an icon).
class EInvalidOperation : public Exception {
    using Exception::Exception;
};

// A stream ended before the bytes a reader needed ("Stream-Lesefehler").
class EReadError : public Exception {
public:
    EReadError() : Exception("Stream-Lesefehler") {}
    using Exception::Exception;
};

// A picture file whose content or kind cannot be read.
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};

// A file that cannot be opened for reading.
class EFOpenError : public Exception {
    using Exception::Exception;
};

// Memory ran out ("Zu wenig Arbeitsspeicher"): what a failed allocation becomes
// before it can reach the user, wherever it happens.
class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Zu wenig Arbeitsspeicher") {}
    using Exception::Exception;
};

// The system ran out of a limited resource (timers).
class EOutOfResources : public Exception {
    using Exception::Exception;
};

// The system's own texts, kept in one place.
namespace texts {
inline constexpr const char* kCanvasNeedsBitmap = "Bild kann nur geändert werden, wenn es ein Bitmap enthält";
inline constexpr const char* kReadError = "Stream-Lesefehler";
inline constexpr const char* kInvalidBitmap = "Bitmap ist ungültig";
inline constexpr const char* kInvalidIcon = "Ungültiges Symbol";
inline constexpr const char* kInvalidMetafile = "Metadatei ist ungültig";
inline constexpr const char* kOutOfMemory = "Zu wenig Arbeitsspeicher";
inline constexpr const char* kUnknownError = "Unbekannter Fehler";
// Whole-bitmap access on a bitmap read by rows only: a fault of the program.
inline constexpr const char* kPartialBitmap = "Bitmap enthält nicht alle Zeilen";
inline constexpr const char* kNoTimers = "Nicht genügend Timer verfügbar";
inline constexpr const char* kScrollBarRange = "Eigenschaft der Bildlaufleiste außerhalb des gültigen Bereichs";

// Opening a file: the failure, and the system's reasons.
inline constexpr const char* kFileNotFound = "Das System kann die angegebene Datei nicht finden.";
inline constexpr const char* kPathNotFound = "Das System kann den angegebenen Pfad nicht finden.";
inline constexpr const char* kAccessDenied = "Zugriff verweigert.";
inline constexpr const char* kSharingViolation =
    "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird.";
inline constexpr const char* kNameTooLong = "Der Dateiname oder die Erweiterung ist zu lang.";
inline constexpr const char* kCannotOpen = "Das System kann die Datei nicht öffnen.";
inline std::string FileOpenFailure(const std::string& fullName, const std::string& reason) {
    return "Datei " + fullName + " kann nicht geöffnet werden. " + reason;
}
// A reason the system has no text of its own for: its number and the C library's text.
inline std::string SystemError(int code, const std::string& text) {
    return "Systemfehler. Code: " + std::to_string(code) + ". " + text + ".";
}
// A file name whose extension names no picture format; `extension` as written.
inline std::string UnknownExtension(const std::string& extension) {
    return "Unbekannte Bilddateierweiterung (." + extension + ")";
}
}  // namespace texts

}  // namespace velaro

// The program's one error value: an operating-system code, or a kind with a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tovel {

enum class ErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    QuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    Unsupported,
    OutOfMemory,
    Uncategorized,
};

// The name the debug form shows, e.g. "NotFound".
std::string_view error_kind_name(ErrorKind kind);

// The kind of an operating-system error code, by the platform's own table
// (Windows error codes, errno values); unlisted codes are Uncategorized.
ErrorKind error_kind_for_code(std::int32_t code);

class IoError {
public:
    // An error as the system reported it: GetLastError (or a converted NT
    // status) on Windows, errno elsewhere.
    static IoError os(std::int32_t code) { return IoError(code); }
    // An error the program classifies itself, with the text the user sees.
    static IoError classified(ErrorKind kind, std::string message)
    {
        return IoError(Classified{kind, std::move(message)});
    }

    bool is_os() const { return std::holds_alternative<std::int32_t>(value_); }
    // Only for an OS error.
    std::int32_t code() const { return std::get<std::int32_t>(value_); }
    ErrorKind kind() const;
    // Only for a classified error.
    const std::string& message() const { return std::get<Classified>(value_).message; }

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    struct Classified {
        ErrorKind kind;
        std::string message;
        friend bool operator==(const Classified&, const Classified&) = default;
    };
    explicit IoError(std::int32_t code) : value_(code) {}
    explicit IoError(Classified c) : value_(std::move(c)) {}

    std::variant<std::int32_t, Classified> value_;
};

// What the user sees: the system's message and " (os error N)", or the
// classified error's text alone.
std::string error_display(const IoError& error);

// Os { code: N, kind: K, message: "..." } for an OS error; a classified
// error shows as Custom { kind: K, error: "..." }.
std::string error_debug(const IoError& error);

// The text quoted as the debug form shows strings: in double quotes, with
// escapes for quotes, backslashes, controls and unprintable characters.
std::string debug_quote(std::string_view utf8);

// The operating system's message for a code; never fails. Each build
// links its own source of messages.
std::string system_message(std::int32_t code);

}  // namespace tovel

// Existence tests, copies and the working directory, as Windows does them.
//
// The decisions (which path form Windows is given, how a buffer is grown,
// when the directory entry is read instead of the file) are plain functions
// over FileSystemCalls, so they run without Windows; file_system_win32.cpp
// gives the real calls.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.h"
#include "progress.h"
#include "windows/path.h"

namespace tovel {

// Windows codes and bits the decisions look at.
namespace win32_code {
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t cant_access_file = 1920;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;
inline constexpr std::uint32_t reparse_tag_name_surrogate = 0x20000000;
inline constexpr std::uint32_t request_aborted = 1235;
// What a copy's progress routine answers.
inline constexpr std::uint32_t progress_continue = 0;
inline constexpr std::uint32_t progress_cancel = 1;
}  // namespace win32_code

struct FileInfo {
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;  // 0 unless the entry is a reparse point
    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// A symbolic link or junction: a reparse point whose tag names another entry.
bool is_link(const FileInfo& info);

// Which file an open handle refers to: its volume and its index there. Two
// handles with the same identity reach the same file.
struct FileId {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// A file a copy has just created for itself, held open (with no access, so
// that it bars no other open) as long as this object lives: while it is
// held, no other file can come to have its identity.
class CreatedFile {
public:
    virtual ~CreatedFile() = default;
    // Read when asked (only a failed copy needs it); none if unreadable.
    virtual std::optional<FileId> id() const = 0;
};

// What a copy hands CopyFileExW besides the paths: the BOOL it polls
// (pbCancel), and the work of its progress routine, which it calls on the
// copying thread.
class CopyProgress {
public:
    // Either may be null.
    CopyProgress(std::int32_t* cancel, ProgressLine* line) : cancel_(cancel), line_(line) {}

    [[nodiscard]] std::int32_t* cancel_flag() const { return cancel_; }
    // One call of the progress routine: counts the main data stream's
    // (stream 1's) bytes, shows how far the file is, and answers
    // progress_cancel once the flag is set (the copy is then abandoned
    // whichever of the two it heeds), else progress_continue.
    [[nodiscard]] std::uint32_t report(std::uint64_t total_size, std::uint64_t total_transferred,
                                       std::uint64_t stream_transferred, std::uint32_t stream_number);
    // The main stream's bytes, as last reported.
    [[nodiscard]] std::uint64_t copied() const { return copied_; }

private:
    std::int32_t* cancel_;
    ProgressLine* line_;
    std::uint64_t copied_ = 0;
};

// What a Windows function that fills a UTF-16 buffer reports: its count,
// and GetLastError right after it (set to 0 just before).
struct WideFill {
    std::uint32_t count;
    std::uint32_t last_error;
};
using WideFillCall = std::function<WideFill(char16_t* buffer, std::uint32_t size)>;

class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    virtual WideFill get_current_directory(char16_t* buffer, std::uint32_t size) = 0;
    virtual WideFill get_full_path_name(const char16_t* path, char16_t* buffer, std::uint32_t size) = 0;
    // CreateFileW with no access and backup semantics (not following a link
    // unless asked), then the entry's attributes and reparse tag.
    virtual std::expected<FileInfo, IoError> open_file_info(const char16_t* path, bool follow) = 0;
    // FindFirstFileExW: the directory entry's attributes and reparse tag, or
    // none when the search finds nothing.
    virtual std::optional<FileInfo> find_file_info(const char16_t* path) = 0;
    // CreateFileW with CREATE_NEW: a new empty file, or the system's error
    // (80 when the name is taken).
    virtual std::expected<std::unique_ptr<CreatedFile>, IoError> create_new_file(const char16_t* path) = 0;
    // CopyFileExW with the flags given, progress's cancel flag as pbCancel
    // and a progress routine that hands each call to progress.report; the
    // system abandons the copy (error 1235, ERROR_REQUEST_ABORTED) once the
    // flag is TRUE or the routine answers progress_cancel. Gives the bytes
    // of the main stream.
    virtual std::expected<std::uint64_t, IoError> copy_file(const char16_t* source,
                                                            const char16_t* destination,
                                                            std::uint32_t flags, CopyProgress& progress) = 0;
    // Deletes the entry at path (a link itself, never its target) if it is
    // the file with this identity: opened, compared and deleted through one
    // handle, so what is deleted is exactly what was compared. Whether it
    // was deleted.
    virtual bool delete_if_same(const char16_t* path, const FileId& id) = 0;
};

// The units a buffer-filling Windows function writes: tried in a 512-unit
// buffer first, then in a larger one as often as the function asks.
[[nodiscard]] std::expected<std::u16string, IoError> fill_wide_buffer(const WideFillCall& call);

// The UTF-16 form, ending in one 0 unit, that the file functions are given:
// short absolute drive and UNC paths as they are, everything else as the
// extended-length (\\?\) full path, which is not held to MAX_PATH.
[[nodiscard]] std::expected<std::u16string, IoError> path_for_os(PathView path, FileSystemCalls& calls);

// The entry's attributes and reparse tag. An entry that cannot be opened
// because it is locked or guarded is read from its directory instead.
[[nodiscard]] std::expected<FileInfo, IoError> query_file_info(PathView path, bool follow,
                                                              FileSystemCalls& calls);

[[nodiscard]] bool path_exists(PathView path, FileSystemCalls& calls);
// Fails, with the system's error, when the destination exists: a name
// another process takes after the caller's existence test is never
// overwritten. A copy that fails leaves nothing behind: the destination is
// created empty first and held, the copy fills it, and on failure it is
// deleted again if it is still that same file (never a file that was there
// before or that another process put there meanwhile). The copy is
// abandoned, and fails, once *cancel (a BOOL, if given) is TRUE. The
// progress line, if given, is told how far the copy is.
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination,
                                                             FileSystemCalls& calls,
                                                             std::int32_t* cancel = nullptr,
                                                             ProgressLine* line = nullptr);
[[nodiscard]] std::expected<Path, IoError> current_directory(FileSystemCalls& calls);

// Windows only: the same over the real file system.
FileSystemCalls& win32_file_system();
[[nodiscard]] bool path_exists(PathView path);
[[nodiscard]] std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination,
                                                             std::int32_t* cancel = nullptr);
[[nodiscard]] std::expected<Path, IoError> current_directory();

}  // namespace tovel

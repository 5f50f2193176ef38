/*
 * Carries out the FileSystemCalls operations with Win32 functions and turns their failures into
 * IoError values, empty optionals or false. The decisions stay in the portable functions, which
 * the short overloads at the end call with the one shared Win32FileSystem. During a copy, control
 * goes from copy_file into CopyFileExW and back out through copy_progress to the caller's
 * CopyProgress. File and search handles are held by UniqueHandle, so an early return releases them
 * too.
 */
#include "windows/file_system.h"
#include "windows/file_system_win32.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovel {
namespace {

std::unexpected<IoError> last_os_error(DWORD code) { return std::unexpected(IoError::os(static_cast<std::int32_t>(code))); }

// wchar_t and char16_t are distinct types in C++, but both are 16-bit UTF-16 units on Windows, so
// only the pointer type changes.
const wchar_t* wide(const char16_t* units) { return reinterpret_cast<const wchar_t*>(units); }
wchar_t* wide(char16_t* units) { return reinterpret_cast<wchar_t*>(units); }

// A handle whose invalid value is INVALID_HANDLE_VALUE, released by Close
// when the owner goes.
template <BOOL(WINAPI* Close)(HANDLE)>
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    // The source is left with the invalid value, so its destructor closes nothing and the handle
    // is closed once, by the new owner.
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle& operator=(UniqueHandle&&) = delete;
    ~UniqueHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            Close(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

using FileHandle = UniqueHandle<CloseHandle>;  // from CreateFileW
using FindHandle = UniqueHandle<FindClose>;    // from FindFirstFileExW

std::optional<FileId> file_id(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information))
        return std::nullopt;
    // The high half is widened before the shift, which would otherwise lose it: high 1 and low 2
    // give index 0x100000002.
    return FileId{information.dwVolumeSerialNumber,
                  (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// Owning the handle is what keeps the new file's identity reserved; destroying this object gives
// it up.
class Win32CreatedFile final : public CreatedFile {
public:
    explicit Win32CreatedFile(FileHandle file) : file_(std::move(file)) {}
    std::optional<FileId> id() const override { return file_id(file_.get()); }

private:
    FileHandle file_;
};

class Win32FileSystem final : public FileSystemCalls {
public:
    WideFill get_current_directory(char16_t* buffer, std::uint32_t size) override
    {
        // A count of 0 is ambiguous. Clearing the code first lets fill_wide_buffer tell an empty
        // result (code 0) from a failure, without picking up an older error.
        SetLastError(0);
        DWORD count = GetCurrentDirectoryW(size, wide(buffer));
        return {count, GetLastError()};
    }

    WideFill get_full_path_name(const char16_t* path, char16_t* buffer, std::uint32_t size) override
    {
        SetLastError(0);
        DWORD count = GetFullPathNameW(wide(path), size, wide(buffer), nullptr);
        return {count, GetLastError()};
    }

    std::expected<FileInfo, IoError> open_file_info(const char16_t* path, bool follow) override
    {
        DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // lets a directory be opened too
        if (!follow)
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        // Zero access is enough to query attributes, and sharing everything keeps this brief open
        // from getting in the way of other programs.
        FileHandle file(CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE)
            return last_os_error(GetLastError());

        BY_HANDLE_FILE_INFORMATION information{};
        // The code is read while the return value is built, before the destructor of file calls
        // CloseHandle, which could change it.
        if (!GetFileInformationByHandle(file.get(), &information))
            return last_os_error(GetLastError());
        FileInfo info{information.dwFileAttributes, 0};
        // The first query reports attributes but no tag, so a reparse point needs a second one.
        if (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            FILE_ATTRIBUTE_TAG_INFO tag{};
            if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag))
                return last_os_error(GetLastError());
            // The entry may have changed between the two queries; the tag stays 0 unless the
            // second still sees a reparse point.
            if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                info.reparse_tag = tag.ReparseTag;
        }
        return info;
    }

    std::optional<FileInfo> find_file_info(const char16_t* path) override
    {
        WIN32_FIND_DATAW data{};
        FindHandle search(FindFirstFileExW(wide(path), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
        if (search.get() == INVALID_HANDLE_VALUE)
            return std::nullopt;
        FileInfo info{data.dwFileAttributes, 0};
        // dwReserved0 holds the reparse tag only when this attribute is set; otherwise its value
        // has no meaning.
        if (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            info.reparse_tag = data.dwReserved0;
        return info;
    }

    std::expected<std::uint64_t, IoError> copy_file(const char16_t* source, const char16_t* destination,
                                                    std::uint32_t flags, CopyProgress& progress) override
    {
        // Lets the cancel flag's address go to CopyFileExW as a BOOL pointer without a cast.
        static_assert(std::is_same_v<BOOL, std::int32_t>);
        // The call returns only when the copy has ended, so progress, passed by address, outlives
        // every callback.
        if (!CopyFileExW(wide(source), wide(destination), copy_progress, &progress, progress.cancel_flag(), flags))
            return last_os_error(GetLastError());
        return progress.copied();
    }

    std::expected<std::unique_ptr<CreatedFile>, IoError> create_new_file(const char16_t* path) override
    {
        // No access: a handle without read, write or delete access takes part
        // in no sharing check, so CopyFileExW can still open the file for
        // itself while this one holds it.
        FileHandle file(CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE)
            return last_os_error(GetLastError());
        // The handle moves into the result and stays open; closing it here would end the hold
        // before the copy starts.
        return std::make_unique<Win32CreatedFile>(std::move(file));
    }

    bool delete_if_same(const char16_t* path, const FileId& id) override
    {
        // DELETE is needed to set the disposition, FILE_READ_ATTRIBUTES to read the identity.
        FileHandle file(CreateFileW(wide(path), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // An unreadable identity is an empty optional, which differs from every id, so in doubt
        // nothing is deleted.
        if (file.get() == INVALID_HANDLE_VALUE || file_id(file.get()) != id)
            return false;
        // This marks the file; the removal takes effect as handles close, at the earliest when
        // file is destroyed on return.
        FILE_DISPOSITION_INFO disposition{TRUE};
        return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
};

}  // namespace

// The header repeats these values so that it can do without the Windows headers; a mismatch stops
// the build here.
static_assert(win32_code::progress_continue == PROGRESS_CONTINUE);
static_assert(win32_code::progress_cancel == PROGRESS_CANCEL);
static_assert(win32_code::request_aborted == ERROR_REQUEST_ABORTED);

DWORD CALLBACK copy_progress(LARGE_INTEGER total_file_size, LARGE_INTEGER total_bytes_transferred, LARGE_INTEGER,
                             LARGE_INTEGER stream_bytes_transferred, DWORD stream_number, DWORD, HANDLE, HANDLE,
                             LPVOID data)
{
    // data is the address copy_file passed to CopyFileExW, so the cast must name that same type.
    return static_cast<CopyProgress*>(data)->report(static_cast<std::uint64_t>(total_file_size.QuadPart),
                                                    static_cast<std::uint64_t>(total_bytes_transferred.QuadPart),
                                                    static_cast<std::uint64_t>(stream_bytes_transferred.QuadPart),
                                                    stream_number);
}

FileSystemCalls& win32_file_system()
{
    static Win32FileSystem calls;
    return calls;
}

bool path_exists(PathView path) { return path_exists(path, win32_file_system()); }

std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination, std::int32_t* cancel)
{
    // Picks the overload that takes the calls; its line argument is left at null, so no progress
    // is shown.
    return copy_file(source, destination, win32_file_system(), cancel);
}

std::expected<Path, IoError> current_directory() { return current_directory(win32_file_system()); }

}  // namespace tovel

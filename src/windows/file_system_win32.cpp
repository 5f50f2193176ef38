// Minimal first form; the full operations replace it.
#include "windows/file_system.h"

#include "windows/win32.h"

namespace tovel {

bool path_exists(PathView path)
{
    auto wide = path_to_wide(path);
    return wide && GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide->c_str())) !=
                       INVALID_FILE_ATTRIBUTES;
}

std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination)
{
    auto from = path_to_wide(source);
    if (!from)
        return std::unexpected(from.error());
    auto to = path_to_wide(destination);
    if (!to)
        return std::unexpected(to.error());
    if (!CopyFileExW(reinterpret_cast<const wchar_t*>(from->c_str()),
                     reinterpret_cast<const wchar_t*>(to->c_str()), nullptr, nullptr, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS))
        return std::unexpected(IoError::os(static_cast<std::int32_t>(GetLastError())));
    return 0;
}

std::expected<Path, IoError> current_directory()
{
    wchar_t buffer[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    if (n == 0 || n >= MAX_PATH)
        return std::unexpected(IoError::os(static_cast<std::int32_t>(GetLastError())));
    return path_from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
}

}  // namespace tovel

#include "windows/file_system.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace tovel {
namespace {

constexpr std::uint32_t FIXED_BUFFER_UNITS = 512;
constexpr std::uint32_t MAX_BUFFER_UNITS = 0xFFFFFFFF;
// Below this many units (the terminator counted) an absolute path is handed
// over as it is. Not MAX_PATH (260): a directory's path must leave room for
// an 8.3 name inside it (MAX_PATH - 12), so 248 is where every file
// function still takes the short form.
constexpr std::size_t SHORT_PATH_UNITS = 248;

bool is_separator(char16_t u) { return u == u'\\' || u == u'/'; }

std::unexpected<IoError> os_error(std::uint32_t code) { return std::unexpected(IoError::os(static_cast<std::int32_t>(code))); }

bool has_code(const IoError& error, std::uint32_t code)
{
    return error.is_os() && static_cast<std::uint32_t>(error.code()) == code;
}

}  // namespace

bool is_link(const FileInfo& info)
{
    return (info.attributes & win32_code::attribute_reparse_point) != 0 &&
           (info.reparse_tag & win32_code::reparse_tag_name_surrogate) != 0;
}

std::expected<std::u16string, IoError> fill_wide_buffer(const WideFillCall& call)
{
    std::array<char16_t, FIXED_BUFFER_UNITS> fixed{};
    std::vector<char16_t> grown;
    std::uint64_t wanted = FIXED_BUFFER_UNITS;
    for (;;) {
        char16_t* buffer = fixed.data();
        std::uint32_t size = FIXED_BUFFER_UNITS;
        if (wanted > FIXED_BUFFER_UNITS) {
            if (grown.size() < wanted)
                grown.resize(std::max<std::uint64_t>(wanted, 2 * grown.size()));
            buffer = grown.data();
            size = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown.size(), MAX_BUFFER_UNITS));
        }

        WideFill filled = call(buffer, size);
        if (filled.count == 0) {
            if (filled.last_error != 0)
                return os_error(filled.last_error);
            return std::u16string();
        }
        if (filled.count < size)
            return std::u16string(buffer, filled.count);
        if (filled.count > size) {
            // The size needed, the terminator counted.
            wanted = filled.count;
        } else {
            // The whole buffer filled means the text did not fit (the
            // functions say so with ERROR_INSUFFICIENT_BUFFER); either way
            // a full buffer may hold a cut-off text, so ask again with more.
            if (size == MAX_BUFFER_UNITS)
                return os_error(filled.last_error != 0 ? filled.last_error : win32_code::insufficient_buffer);
            wanted = std::min<std::uint64_t>(std::uint64_t{size} * 2, MAX_BUFFER_UNITS);
        }
    }
}

std::expected<std::u16string, IoError> path_for_os(PathView path, FileSystemCalls& calls)
{
    auto wide = path_to_wide(path);
    if (!wide)
        return std::unexpected(wide.error());
    std::u16string_view w = *wide;  // the terminator included
    std::size_t units = w.size();

    if (units >= 4 && (w.starts_with(u"\\\\?\\") || w.starts_with(u"\\??\\")))
        return wide;
    if (units == 1)
        return wide;
    if (units < SHORT_PATH_UNITS) {
        bool drive_alone = units == 3 && !is_separator(w[0]) && w[1] == u':';
        bool drive_absolute = units >= 4 && !is_separator(w[0]) && w[1] == u':' && is_separator(w[2]);
        bool unc = units >= 3 && is_separator(w[0]) && is_separator(w[1]);
        if (drive_alone || drive_absolute || unc)
            return wide;
    }

    auto full = fill_wide_buffer([&](char16_t* buffer, std::uint32_t size) {
        return calls.get_full_path_name(wide->c_str(), buffer, size);
    });
    if (!full)
        return std::unexpected(full.error());
    std::u16string_view a = *full;

    std::u16string result;
    if (a.size() >= 3 && a[1] == u':' && a[2] == u'\\')
        result = std::u16string(u"\\\\?\\").append(a);
    else if (a.starts_with(u"\\\\.\\"))
        result = std::u16string(u"\\\\?\\").append(a.substr(4));
    else if (a.starts_with(u"\\\\?\\"))
        result = a;
    else if (a.starts_with(u"\\\\"))
        result = std::u16string(u"\\\\?\\UNC\\").append(a.substr(2));
    else
        result = a;
    result += u'\0';
    return result;
}

std::expected<FileInfo, IoError> query_file_info(PathView path, bool follow, FileSystemCalls& calls)
{
    auto wide = path_for_os(path, calls);
    std::expected<FileInfo, IoError> opened =
        wide ? calls.open_file_info(wide->c_str(), follow) : std::unexpected(wide.error());
    if (opened || !(has_code(opened.error(), win32_code::access_denied) ||
                    has_code(opened.error(), win32_code::sharing_violation)))
        return opened;

    // A file another program holds open without sharing, or one that
    // refuses even an open for attributes, still has its directory entry.
    if (!wide) {
        wide = path_for_os(path, calls);
        if (!wide)
            return std::unexpected(wide.error());
    }
    auto entry = calls.find_file_info(wide->c_str());
    // The entry of a link says nothing about its target.
    if (!entry || (follow && is_link(*entry)))
        return opened;
    return *entry;
}

bool path_exists(PathView path, FileSystemCalls& calls)
{
    auto info = query_file_info(path, true, calls);
    if (info)
        return true;
    // Some entries (e.g. files that exist only in a cloud store) refuse to
    // be opened through; the entry itself can still be read.
    if (has_code(info.error(), win32_code::cant_access_file)) {
        auto own = query_file_info(path, false, calls);
        return own && !is_link(*own);
    }
    return false;
}

std::uint32_t CopyProgress::report(std::uint64_t total_size, std::uint64_t total_transferred,
                                   std::uint64_t stream_transferred, std::uint32_t stream_number)
{
    if (stream_number == 1)
        copied_ = stream_transferred;
    if (line_ != nullptr)
        line_->copied(total_transferred, total_size);
    // Set by the console control handler, on a thread of its own.
    if (cancel_ != nullptr && std::atomic_ref(*cancel_).load() != 0)
        return win32_code::progress_cancel;
    return win32_code::progress_continue;
}

std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination, FileSystemCalls& calls,
                                                std::int32_t* cancel, ProgressLine* line)
{
    auto from = path_for_os(source, calls);
    if (!from)
        return std::unexpected(from.error());
    auto to = path_for_os(destination, calls);
    if (!to)
        return std::unexpected(to.error());
    // CopyFileExW does not always remove what it wrote when it fails (Wine
    // leaves the part written, e.g. on a full disk), and a cut-off file under
    // the name the user trusts would pass for a real copy. So the copy goes
    // into a file made for it: created with CREATE_NEW (which also refuses a
    // taken name, as COPY_FILE_FAIL_IF_EXISTS would) and held open until the
    // end, so its identity stays its own. An abandoned copy is a failed one.
    auto created = calls.create_new_file(to->c_str());
    if (!created)
        return std::unexpected(created.error());
    CopyProgress progress(cancel, line);
    auto copied = calls.copy_file(from->c_str(), to->c_str(), 0, progress);
    if (!copied) {
        if (auto id = (*created)->id())
            (void)calls.delete_if_same(to->c_str(), *id);
    }
    return copied;
}

std::expected<Path, IoError> current_directory(FileSystemCalls& calls)
{
    auto units = fill_wide_buffer(
        [&](char16_t* buffer, std::uint32_t size) { return calls.get_current_directory(buffer, size); });
    if (!units)
        return std::unexpected(units.error());
    return path_from_wide(*units);
}

}  // namespace tovel

// A Windows file system in memory, for the decisions over FileSystemCalls.
// Its copy acts as CopyFileExW does: piece by piece, calling the progress
// routine after each piece.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windows/file_system.h"

namespace tovel::testing {

using Units = std::u16string;

// What GetCurrentDirectoryW and GetFullPathNameW do with a text: written
// with its terminator when it fits, else the size needed.
inline WideFill fill_with(const Units& text, char16_t* buffer, std::uint32_t size)
{
    if (size > text.size()) {
        text.copy(buffer, text.size());
        buffer[text.size()] = u'\0';
        return {static_cast<std::uint32_t>(text.size()), 0};
    }
    return {static_cast<std::uint32_t>(text.size() + 1), 0};
}

// A file system in memory. Paths are the wide forms the calls receive.
class FakeFileSystem final : public FileSystemCalls {
public:
    Units directory = u"C:\\work";
    std::uint32_t directory_error = 0;      // GetCurrentDirectoryW fails with it when not 0
    std::map<Units, Units> full_paths;      // GetFullPathNameW's answers; others fail
    std::map<Units, IoError> open_failures; // by path; applies to both kinds of open
    std::map<Units, IoError> follow_failures;  // only when the link is followed
    std::map<Units, FileInfo> entries;      // what opening or a search finds
    std::map<Units, std::string> contents;  // files the copy reads and writes
    std::map<Units, std::uint64_t> file_ids;  // the identity of each file in contents
    std::optional<IoError> copy_failure;    // the copy writes partial_bytes, then fails with it
    std::size_t partial_bytes = 0;
    std::function<void()> at_failure;       // what another process does as the copy fails
    std::function<void()> during_copy;      // what happens before each piece of the copy (Ctrl+C, say)
    // How CopyFileExW copies: pieces of this many bytes (0: the whole file
    // in one), and which of the two ways to abandon it it heeds.
    std::size_t chunk = 0;
    bool heeds_cancel_flag = true;      // pbCancel, looked at before each piece
    bool heeds_progress_cancel = true;  // PROGRESS_CANCEL from the routine, called after each

    std::vector<std::uint32_t> directory_sizes;
    std::vector<Units> full_path_asked;
    std::vector<std::string> log;
    std::vector<std::int32_t*> cancel_flags;  // each copy's pbCancel
    std::vector<std::uint32_t> answers;       // what the progress routine answered, in order

    WideFill get_current_directory(char16_t* buffer, std::uint32_t size) override
    {
        directory_sizes.push_back(size);
        if (directory_error != 0)
            return {0, directory_error};
        return fill_with(directory, buffer, size);
    }

    WideFill get_full_path_name(const char16_t* path, char16_t* buffer, std::uint32_t size) override
    {
        full_path_asked.emplace_back(path);
        auto full = full_paths.find(path);
        if (full == full_paths.end())
            return {0, 123};
        return fill_with(full->second, buffer, size);
    }

    std::expected<FileInfo, IoError> open_file_info(const char16_t* path, bool follow) override
    {
        log.push_back(std::string(follow ? "open " : "open-link ") + narrow(path));
        if (auto f = open_failures.find(path); f != open_failures.end())
            return std::unexpected(f->second);
        if (auto f = follow_failures.find(path); follow && f != follow_failures.end())
            return std::unexpected(f->second);
        if (auto e = entries.find(path); e != entries.end())
            return e->second;
        return std::unexpected(IoError::os(2));
    }

    std::optional<FileInfo> find_file_info(const char16_t* path) override
    {
        log.push_back("find " + narrow(path));
        if (auto e = entries.find(path); e != entries.end())
            return e->second;
        return std::nullopt;
    }

    // Another process's file (or one that was there before).
    void put(const Units& path, const std::string& bytes)
    {
        contents[path] = bytes;
        file_ids[path] = next_id_++;
    }

    std::expected<std::unique_ptr<CreatedFile>, IoError> create_new_file(const char16_t* path) override
    {
        log.push_back("create " + narrow(path));
        if (contents.contains(path))
            return std::unexpected(IoError::os(80));
        put(path, "");
        held_.push_back(file_ids[path]);
        return std::make_unique<Held>(*this, file_ids[path]);
    }

    std::expected<std::uint64_t, IoError> copy_file(const char16_t* source, const char16_t* destination,
                                                    std::uint32_t flags, CopyProgress& progress) override
    {
        log.push_back("copy " + narrow(source) + " " + narrow(destination) + " flags " + std::to_string(flags));
        cancel_flags.push_back(progress.cancel_flag());
        auto from = contents.find(source);
        if (from == contents.end())
            return std::unexpected(IoError::os(2));
        // As CopyFileExW: without COPY_FILE_FAIL_IF_EXISTS it writes over
        // whatever is there, and (as under Wine) keeps what it wrote when it
        // fails or is abandoned.
        if ((flags & 1) != 0 && contents.contains(destination))
            return std::unexpected(IoError::os(80));
        if (!contents.contains(destination))
            put(destination, "");
        if (copy_failure) {
            contents[destination] = from->second.substr(0, partial_bytes);
            if (at_failure)
                at_failure();
            return std::unexpected(*copy_failure);
        }
        // Piece by piece: the cancel flag looked at before each, the
        // progress routine called after each.
        const std::string data = from->second;
        std::size_t piece = chunk != 0 ? chunk : std::max<std::size_t>(data.size(), 1);
        std::size_t done = 0;
        for (;;) {
            if (during_copy)
                during_copy();
            std::int32_t* cancel = progress.cancel_flag();
            if (heeds_cancel_flag && cancel != nullptr && *cancel != 0)
                return std::unexpected(IoError::os(1235));
            if (done == data.size())
                break;
            done += std::min(piece, data.size() - done);
            contents[destination] = data.substr(0, done);
            std::uint32_t answer = progress.report(data.size(), done, done, 1);
            answers.push_back(answer);
            if (heeds_progress_cancel && answer == win32_code::progress_cancel)
                return std::unexpected(IoError::os(1235));
        }
        return progress.copied();
    }

    bool delete_if_same(const char16_t* path, const FileId& id) override
    {
        log.push_back("delete-if-same " + narrow(path));
        auto found = file_ids.find(path);
        if (found == file_ids.end() || found->second != id.index)
            return false;
        contents.erase(path);
        file_ids.erase(found);
        return true;
    }

    // The identities of the files the copy holds open right now.
    const std::vector<std::uint64_t>& held() const { return held_; }

    static std::string narrow(std::u16string_view units)
    {
        std::string s;
        for (char16_t u : units)
            s += u < 0x80 ? static_cast<char>(u) : '?';
        return s;
    }

private:
    class Held final : public CreatedFile {
    public:
        Held(FakeFileSystem& fs, std::uint64_t index) : fs_(fs), index_(index) {}
        ~Held() override { std::erase(fs_.held_, index_); }
        std::optional<FileId> id() const override { return FileId{7, index_}; }

    private:
        FakeFileSystem& fs_;
        std::uint64_t index_;
    };

    std::uint64_t next_id_ = 1;
    std::vector<std::uint64_t> held_;
};

}  // namespace tovel::testing

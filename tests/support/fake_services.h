// Services in memory: a set of existing paths, recorded copies, and the
// bytes of both output streams.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_list_print.h"
#include "services.h"

namespace tovel::testing {

class FakeServices final : public Services {
public:
    std::expected<FileList, ClipboardUnavailable> clipboard = FileList{};
    std::expected<Path, IoError> directory = Path(R"(C:\work)");
    std::set<Path> existing;                  // paths that path_exists finds
    std::set<Path> unknown;                   // paths the system will say nothing about
    std::map<Path, IoError> copy_failures;    // sources whose copy fails
    std::function<void(PathView destination)> before_copy;  // a stand-in for another process
    bool interruption = false;  // set (by before_copy, say) to stand for Ctrl+C
    bool catching_interruptions = false;

    std::vector<std::pair<Path, Path>> copies;  // (source, destination)
    std::vector<Path> exists_asked;
    std::string out, err;
    // Both streams in the order written, each piece tagged.
    std::string interleaved;

    std::string name = "Windows clipboard";

    std::string_view clipboard_name() const override { return name; }
    std::expected<FileList, ClipboardUnavailable> read_clipboard_files() override { return clipboard; }
    std::expected<Path, IoError> current_directory() override { return directory; }

    bool path_exists(PathView path) override
    {
        exists_asked.emplace_back(path);
        return existing.contains(Path(path));
    }
    bool path_missing(PathView path) override
    {
        exists_asked.emplace_back(path);
        return !existing.contains(Path(path)) && !unknown.contains(Path(path));
    }

    std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination) override
    {
        if (before_copy)
            before_copy(destination);
        if (interruption)
            return std::unexpected(IoError::os(1235));  // the copy was abandoned
        if (auto failure = copy_failures.find(Path(source)); failure != copy_failures.end())
            return std::unexpected(failure->second);
        // Never over an existing destination, as the real copy.
        if (existing.contains(Path(destination)))
            return std::unexpected(IoError::os(80));
        copies.emplace_back(source, destination);
        existing.emplace(destination);
        return 42;
    }

    void catch_interruptions() override { catching_interruptions = true; }
    void start_copies(const FileList& files) override
    {
        interleaved += "[start " + std::to_string(files.size()) + "]";
    }
    void start_entry(std::size_t index) override { interleaved += "[entry " + std::to_string(index) + "]"; }
    void finish_copies() override { interleaved += "[finish]"; }
    bool interrupted() override { return catching_interruptions && interruption; }

    void write_out(std::string_view text) override
    {
        out += text;
        interleaved += "[out]" + std::string(text);
    }
    void write_err(std::string_view text) override
    {
        err += text;
        interleaved += "[err]" + std::string(text);
    }
    void write_err_best_effort(std::string_view text) override { write_err(text); }
};

}  // namespace tovel::testing

// The Services of a real Linux process.
#pragma once

#include <cstdint>
#include <thread>

#include "progress.h"
#include "services.h"

namespace tovel {

class LinuxServices final : public Services {
public:
    LinuxServices();
    LinuxServices(const LinuxServices&) = delete;
    LinuxServices& operator=(const LinuxServices&) = delete;
    // The end of the run: a progress line still shown goes.
    ~LinuxServices() override;

    std::string_view clipboard_name() const override { return "clipboard"; }
    std::expected<FileList, ClipboardUnavailable> read_clipboard_files() override;
    std::expected<Path, IoError> current_directory() override;
    bool path_exists(PathView path) override;
    bool path_missing(PathView path) override;
    std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination) override;
    void catch_interruptions() override;
    bool interrupted() override;
    void start_copies(const FileList& files) override;
    void start_entry(std::size_t index) override;
    // Each takes the progress line away before its text goes out.
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    void write_err_best_effort(std::string_view text) override;

    // The copy in progress has so many bytes of its size.
    void copied(std::uint64_t bytes_so_far, std::uint64_t size);

private:
    ProgressLine progress_;
    const FileList* files_ = nullptr;
    // The thread that places the files; only it draws.
    std::thread::id owner_;
};

// What the copy tells of its progress (from FileSystemCalls::copied): handed
// to the progress line of the services that run the copies. From any other
// thread than theirs (a copy worker's) it is dropped: the line is the
// owner's alone.
void show_copy_progress(std::uint64_t bytes_so_far, std::uint64_t size);

}  // namespace tovel

// The Services of a Windows process, over the system they stand on: the
// real one in the program (windows_system_win32.cpp), stand-ins in the
// tests.
#pragma once

#include "progress.h"
#include "services.h"
#include "windows/clipboard.h"
#include "windows/console.h"
#include "windows/file_system.h"
#include "windows/interruption.h"

namespace tovel {

class WindowsSystem {
public:
    virtual ~WindowsSystem() = default;
    virtual ClipboardCalls& clipboard() = 0;
    virtual FileSystemCalls& file_system() = 0;
    virtual Console& console() = 0;
    // Fed by the console control handler.
    virtual Interruption& interruption() = 0;
    // Installs that handler.
    virtual void catch_interruptions() = 0;
    // Standard error as a console, for the progress line.
    virtual StatusTerminal& status_terminal() = 0;
};

// Windows only: the real one.
WindowsSystem& win32_system();

class WindowsServices final : public Services {
public:
    explicit WindowsServices(WindowsSystem& system)
        : system_(system), progress_(system.status_terminal(), TerminalKind::console)
    {
    }
    WindowsServices(const WindowsServices&) = delete;
    WindowsServices& operator=(const WindowsServices&) = delete;
    // The end of the run: a progress line still shown goes.
    ~WindowsServices() override { progress_.finish(); }

    std::string_view clipboard_name() const override { return "Windows clipboard"; }
    std::expected<FileList, ClipboardUnavailable> read_clipboard_files() override;
    std::expected<Path, IoError> current_directory() override;
    bool path_exists(PathView path) override;
    // Abandoned once an interruption is noted: CopyFileExW is given the
    // flag the handler sets, and the progress routine answers
    // PROGRESS_CANCEL from then on.
    std::expected<std::uint64_t, IoError> copy_file(PathView source, PathView destination) override;
    void catch_interruptions() override;
    bool interrupted() override;
    void start_copies(const FileList& files) override;
    void start_entry(std::size_t index) override;
    // The progress line goes for good.
    void finish_copies() override;
    // Each writes its text above a shown progress line: the line erased,
    // the text, the line again.
    void write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    void write_err_best_effort(std::string_view text) override;

private:
    WindowsSystem& system_;
    // The console's line: erased with blanks, since a console acts on no
    // escape unless the program switches it to do so (a mode the shell
    // would keep after the program).
    ProgressLine progress_;
    // Writes text to one stream above the progress line.
    template <typename Print>
    void above_line(bool on_console, Print&& print);
    const FileList* files_ = nullptr;
};

}  // namespace tovel

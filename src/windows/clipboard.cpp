#include "windows/clipboard.h"

#include <utility>

#include "utf8.h"

namespace tovel {
namespace {

constexpr std::uint32_t QUERY_COUNT = 0xFFFFFFFF;

// The open clipboard; closed when the owner goes.
class OpenedClipboard {
public:
    explicit OpenedClipboard(ClipboardCalls& calls) : calls_(&calls) {}
    OpenedClipboard(OpenedClipboard&& other) noexcept : calls_(std::exchange(other.calls_, nullptr)) {}
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(OpenedClipboard&&) = delete;
    ~OpenedClipboard()
    {
        if (calls_ == nullptr)
            return;
        // Windows keeps a reference to the token of the thread that closes
        // the clipboard, where other programs on the desktop may reach it;
        // closing under the anonymous token leaves them nothing of ours. A
        // failed close changes nothing in what was read.
        bool impersonated = calls_->impersonate_anonymous_token();
        calls_->close_clipboard();
        if (impersonated)
            calls_->revert_to_self();
    }

private:
    ClipboardCalls* calls_;
};

// A locked global memory handle; unlocked when the owner goes.
class LockedGlobal {
public:
    LockedGlobal(ClipboardCalls& calls, void* handle) : calls_(&calls), handle_(handle) {}
    LockedGlobal(LockedGlobal&& other) noexcept
        : calls_(other.calls_), handle_(std::exchange(other.handle_, nullptr))
    {
    }
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    LockedGlobal& operator=(LockedGlobal&&) = delete;
    ~LockedGlobal()
    {
        if (handle_ != nullptr)
            calls_->global_unlock(handle_);
    }

private:
    ClipboardCalls* calls_;
    void* handle_;
};

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units)
{
    return *utf16_to_utf8(units, LoneSurrogate::replace);
}

std::expected<FileList, ClipboardUnavailable> read_clipboard_files(ClipboardCalls& calls)
{
    auto failure = [&calls] { return std::unexpected(ClipboardUnavailable{calls.last_error(), {}}); };

    // Another program may hold the clipboard for a moment; giving up the
    // time slice a few times lets it finish without making the run wait.
    bool opened = calls.open_clipboard();
    for (int attempt = 1; !opened && attempt < CLIPBOARD_OPEN_ATTEMPTS; ++attempt) {
        calls.sleep_zero();
        opened = calls.open_clipboard();
    }
    if (!opened)
        return failure();
    OpenedClipboard clipboard(calls);

    void* drop = calls.get_clipboard_data();
    if (drop == nullptr)
        return failure();
    if (calls.global_lock(drop) == nullptr)
        return failure();
    LockedGlobal lock(calls, drop);

    std::uint32_t count = calls.drag_query_file(drop, QUERY_COUNT, nullptr, 0);
    // Room for the entries' words at once; their text, whose length in
    // UTF-8 is known only once each is read, grows as they come.
    FileList files;
    files.reserve(count, 0);
    std::u16string buffer;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = calls.drag_query_file(drop, i, nullptr, 0);
        if (length == 0)
            return failure();
        if (buffer.size() < std::size_t{length} + 1)
            buffer.resize(std::size_t{length} + 1);
        if (calls.drag_query_file(drop, i, buffer.data(), length + 1) == 0)
            return failure();
        files.push_back(utf16_to_utf8_lossy(std::u16string_view(buffer).substr(0, length)));
    }
    return files;
}

}  // namespace tovel

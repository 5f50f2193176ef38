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

bool is_lead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_trail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units)
{
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (is_lead(u) && i + 1 < units.size() && is_trail(units[i + 1])) {
            utf8_append(text, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else if (is_lead(u) || is_trail(u)) {
            text += REPLACEMENT_CHARACTER;
        } else {
            utf8_append(text, u);
        }
    }
    return text;
}

std::expected<FileList, ClipboardUnavailable> read_clipboard_files(ClipboardCalls& calls)
{
    auto failure = [&calls] { return std::unexpected(ClipboardUnavailable{calls.last_error()}); };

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
    FileList files;
    files.reserve(count);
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

// Any byte chunks through stream_write_all to a fake stream: a console
// that takes UTF-16 (and may take only part of each write), a console on
// the UTF-8 code page, or a pipe that takes part of each write or answers
// later. The UTF-8 that was handed over must arrive as exactly the same
// characters; anything else must give the InvalidData error.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "utf_reference.h"
#include "windows/console.h"

namespace {

using tovel::Handle;
using tovel::IoStatusBlock;
using tovel::StdStreamId;

enum class Target { console, console_utf8, pipe };

class FakeStream : public tovel::ConsoleCalls {
public:
    FakeStream(Target target, std::uint32_t seed) : target_(target), state_(seed | 1) {}

    std::u16string console_units;  // what WriteConsoleW received
    std::string raw_bytes;         // what NtWriteFile received

    Handle get_std_handle(StdStreamId) override { return &handle_; }
    std::uint32_t last_error() override { return last_error_; }
    bool get_console_mode(Handle h) override
    {
        CHECK(h == &handle_);
        return target_ != Target::pipe;
    }
    std::uint32_t get_console_output_cp() override { return target_ == Target::console_utf8 ? 65001 : 437; }

    std::int32_t nt_write_file(Handle h, IoStatusBlock& block, const char* data, std::uint32_t length) override
    {
        CHECK(h == &handle_ && target_ != Target::console && length > 0);
        std::uint32_t taken = 1 + next() % length;
        raw_bytes.append(data, taken);
        if (target_ == Target::pipe && next() % 4 == 0) {
            // Completes later, as an overlapped handle does.
            pending_ = &block;
            pending_taken_ = taken;
            return tovel::STATUS_PENDING_CODE;
        }
        block.status = 0;
        block.information = taken;
        return 0;
    }
    void wait_for_single_object(Handle h) override
    {
        CHECK(h == &handle_ && pending_ != nullptr);
        pending_->status = 0;
        pending_->information = pending_taken_;
        pending_ = nullptr;
    }
    std::uint32_t rtl_nt_status_to_dos_error(std::int32_t) override
    {
        CHECK(false);
        return 0;
    }
    int multi_byte_to_wide_char(std::string_view utf8, char16_t* units, int capacity) override
    {
        CHECK(target_ == Target::console);
        auto converted = reference_utf16(utf8, false);
        if (!converted) {
            last_error_ = 1113;  // ERROR_NO_UNICODE_TRANSLATION
            return 0;
        }
        if (converted->size() > static_cast<std::size_t>(capacity)) {
            last_error_ = 122;  // ERROR_INSUFFICIENT_BUFFER
            return 0;
        }
        converted->copy(units, converted->size());
        return static_cast<int>(converted->size());
    }
    bool write_console_w(Handle h, const char16_t* units, std::uint32_t count, std::uint32_t& written) override
    {
        CHECK(h == &handle_ && target_ == Target::console && count > 0 && count <= tovel::CONSOLE_CHUNK);
        // A console may take fewer units than it was given, but some.
        written = next() % 2 == 0 ? count : 1 + next() % count;
        console_units.append(units, written);
        return true;
    }
    [[noreturn]] void exit_process(int) override
    {
        CHECK(false);
        __builtin_trap();
    }
    void lock(StdStreamId) override {}
    bool try_lock(StdStreamId) override { return true; }
    void unlock(StdStreamId) override {}

private:
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    Target target_;
    std::uint32_t state_;
    int handle_ = 0;
    std::uint32_t last_error_ = 0;
    IoStatusBlock* pending_ = nullptr;
    std::uint32_t pending_taken_ = 0;
};

// No surrogate without its partner.
bool is_well_formed(std::u16string_view units)
{
    for (std::size_t i = 0; i < units.size(); ++i) {
        bool lead = units[i] >= 0xD800 && units[i] <= 0xDBFF;
        bool trail = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        if (trail)
            return false;
        if (lead) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    auto target = input.PickValueInArray({Target::console, Target::console_utf8, Target::pipe});
    FakeStream fake(target, input.ConsumeIntegral<std::uint32_t>());
    std::vector<std::string> chunks;
    while (input.remaining_bytes() > 0 && chunks.size() < 32)
        chunks.push_back(input.ConsumeRandomLengthString(10000));
    // The program's lines end in a line feed; one after the rest also ends
    // any character left incomplete.
    chunks.push_back("\n");

    tovel::Console console(fake);
    tovel::StdStream stream{StdStreamId::output};
    std::string handed_over;
    bool failed = false;
    for (const auto& chunk : chunks) {
        handed_over += chunk;
        auto written = console.stream_write_all(stream, chunk);
        if (!written) {
            CHECK(target == Target::console);
            CHECK(!written.error().is_os() && written.error().kind() == tovel::ErrorKind::InvalidData);
            failed = true;
        }
    }

    if (target == Target::console) {
        auto expected = reference_utf16(handed_over, false);
        CHECK(failed == !expected.has_value());
        if (expected)
            CHECK(fake.console_units == *expected);
        // Even after an error, only whole characters reached the console.
        CHECK(is_well_formed(fake.console_units));
    } else {
        CHECK(fake.raw_bytes == handed_over);
    }
    return 0;
}

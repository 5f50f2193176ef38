// Any bytes as a file list of any of the file-list types, with any host
// name (line ends, comments, escapes, hosts, NULs, lines up to 64 KiB): the
// parsing must not crash, and what it gives must keep the invariants below.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "linux/clipboard.h"

namespace {

using tovel::FileList;

std::size_t count_lines(std::string_view bytes) { return static_cast<std::size_t>(std::ranges::count(bytes, '\n')) + 1; }

// A file: URI for a path, every byte but the unreserved ones and '/' escaped.
std::string uri_of(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

void check_entries(std::string_view bytes, std::string_view host, const FileList& files)
{
    CHECK(files.size() <= count_lines(bytes));
    // Built in the bytes it was read from: no entry is longer than its line.
    std::size_t text = 0;
    for (const auto& entry : files)
        text += entry.path.size();
    CHECK(text <= bytes.size());
    for (const auto& entry : files) {
        CHECK(!entry.path.empty());
        if (entry.refusal) {
            // Shown as it was written: a line of the list.
            CHECK(entry.path.find('\n') == std::string::npos);
            CHECK(bytes.find(entry.path) != std::string_view::npos);
            continue;
        }
        // A local path: absolute, no NUL, never longer than its URI, and
        // the same path once more when written as a URI of its own.
        CHECK(entry.path.front() == '/');
        CHECK(entry.path.find('\0') == std::string::npos);
        CHECK(entry.path.size() <= bytes.size());
        FileList again = tovel::parse_file_list(tovel::URI_LIST, uri_of(entry.path), host);
        CHECK(again.size() == 1 && again[0] == entry);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    constexpr std::size_t types = std::size(tovel::FILE_LIST_TYPES);
    std::size_t pick = input.ConsumeIntegralInRange<std::size_t>(0, types);
    std::string_view type = pick < types ? tovel::FILE_LIST_TYPES[pick] : std::string_view("UTF8_STRING");
    std::string host = input.ConsumeRandomLengthString(24);
    // A piece of the input repeated, up to 64 KiB, makes a huge line.
    std::string stretch;
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        std::string unit = input.ConsumeRandomLengthString(32);
        for (auto times = input.ConsumeIntegralInRange(1, 1 << 11); times > 0 && !unit.empty(); --times)
            stretch += unit;
    }
    std::string bytes = input.ConsumeRemainingBytesAsString();
    bytes.insert(bytes.size() / 2, stretch);

    FileList files = tovel::parse_file_list(type, bytes, host);
    check_entries(bytes, host, files);

    // Line ends: LF and CRLF give the same list.
    if (bytes.find('\r') == std::string::npos) {
        std::string crlf;
        for (char c : bytes) {
            if (c == '\n')
                crlf.push_back('\r');
            crlf.push_back(c);
        }
        CHECK(tovel::parse_file_list(type, crlf, host) == files);
    }

    // The types differ only in the first line and in comments (a C
    // string's terminator is never part of the list).
    std::string_view list = bytes;
    while (list.ends_with('\0'))
        list.remove_suffix(1);
    std::string_view first = list.substr(0, list.find('\n'));
    if (first.ends_with('\r'))
        first.remove_suffix(1);
    bool comments = bytes.starts_with('#') || bytes.find("\n#") != std::string::npos;
    if (!comments && first != "copy" && first != "cut") {
        CHECK(tovel::parse_file_list(tovel::GNOME_COPIED_FILES, bytes, host) ==
              tovel::parse_file_list(tovel::URI_LIST, bytes, host));
    }

    // This machine's own name is a local host, in any case of ASCII.
    bool plain_host = !host.empty() && host.find_first_of(std::string_view("/\n\r\0#", 5)) == std::string::npos;
    if (plain_host) {
        std::string upper = host;
        for (char& c : upper)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        CHECK((tovel::parse_file_list(tovel::URI_LIST, "file://" + upper + "/a%20b", host) == FileList{"/a b"}));
    }
    return 0;
}

// Path names as the run uses them. A Path is an owned byte string; what its
// bytes mean (separators, prefixes, which names are safe) is the platform's
// affair: each build links one platform's rules (src/windows/path.cpp or
// src/linux/path.cpp). The stem and extension follow from the file name by
// the same dot rules everywhere (src/path.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovel {

using Path = std::string;
using PathView = std::string_view;

// The last component's text when it is a name; never holds a separator.
std::optional<std::string_view> path_file_name(PathView p);
// The file name without its extension, or none without a file name.
std::optional<std::string_view> path_stem(PathView p);
// The text after the file name's last dot (possibly empty), or none.
std::optional<std::string_view> path_extension(PathView p);
// The path without its last component, or none.
std::optional<PathView> path_parent(PathView p);

// base and part joined with the platform's separator where one is needed.
Path path_join(PathView base, PathView part);

// The bytes as the text that a numbered name may carry over, or none when
// they cannot be (a Windows lone surrogate).
std::optional<std::string_view> path_to_utf8(PathView p);
// UTF-8 text to show the user; never fails.
std::string path_display(PathView p);

// A file name from the clipboard that could steer a copy out of the
// current folder (or, on Windows, into a file's alternate data stream).
bool path_name_is_unsafe(std::string_view name);
// A name that the system reserves for a device, never a file.
bool path_name_is_reserved(std::string_view name);

}  // namespace tovel

// The parts of a file name, the same on every platform: each platform's
// rules say what the file name is.
#include "path.h"

namespace tovel {
namespace {

// The file name split at its last dot, unless that dot is its first byte.
struct StemAndExtension {
    std::string_view stem;
    std::optional<std::string_view> extension;
};

std::optional<StemAndExtension> split_file_name(PathView p)
{
    auto name = path_file_name(p);
    if (!name)
        return std::nullopt;
    std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return StemAndExtension{*name, std::nullopt};
    return StemAndExtension{name->substr(0, dot), name->substr(dot + 1)};
}

}  // namespace

std::optional<std::string_view> path_stem(PathView p)
{
    auto parts = split_file_name(p);
    if (!parts)
        return std::nullopt;
    return parts->stem;
}

std::optional<std::string_view> path_extension(PathView p)
{
    auto parts = split_file_name(p);
    if (!parts)
        return std::nullopt;
    return parts->extension;
}

}  // namespace tovel

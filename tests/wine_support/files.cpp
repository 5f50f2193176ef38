/*
 * Creates, reads, lists and removes files and folders directly through Win32. folder_entries is
 * the base: names_in sorts its names, list_folder adds file contents, and remove_tree walks it
 * recursively. TempFolder ties a uniquely named folder to an object's lifetime and uses
 * remove_tree at the end.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "text.h"
#include "windows/win32.h"

namespace tovel::testing {

// CREATE_NEW makes this fail on a name that already exists rather than overwrite it. ASSERT
// returns from this function only, so a caller goes on unless it checks for the failure.
void write_file(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << to_utf8(path) << ": " << GetLastError();
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the assertion, which would otherwise return with the handle still open.
    CloseHandle(file);
    ASSERT_TRUE(ok && written == bytes.size());
}

std::string read_file(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<cannot open: " + std::to_string(GetLastError()) + ">";
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

// A folder that cannot be searched gives an empty list, just like an empty one.
std::vector<FolderEntry> folder_entries(const std::wstring& folder)
{
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return entries;
}

std::vector<std::wstring> names_in(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    for (const auto& entry : folder_entries(folder))
        names.push_back(entry.name);
    // The order in which the system lists entries depends on the file system, so sorting is what
    // lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Goes one level deep: a subfolder appears as "<dir>" and its contents are not read.
Listing list_folder(const std::wstring& verbatim)
{
    Listing listing;
    for (const auto& entry : folder_entries(verbatim))
        listing[to_utf8(entry.name)] =
            entry.directory ? std::string("<dir>") : read_file(verbatim + L"\\" + entry.name);
    return listing;
}

// Empties the folder before removing it, because RemoveDirectoryW takes only empty ones. The
// entries are collected and the search closed before anything is deleted, so no open search handle
// stands in the way. Failed deletions are not reported.
void remove_tree(const std::wstring& verbatim)
{
    for (const auto& entry : folder_entries(verbatim)) {
        std::wstring child = verbatim + L"\\" + entry.name;
        if (entry.directory)
            remove_tree(child);
        else
            DeleteFileW(child.c_str());
    }
    RemoveDirectoryW(verbatim.c_str());
}

TempFolder::TempFolder(const std::wstring& prefix)
{
    // Shared by all TempFolder objects. The process id separates test programs running at once,
    // and the count separates folders within one: prefix "t" in process 40 gives t-40-1, then
    // t-40-2.
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, temp) == 0) {
        ADD_FAILURE() << "GetTempPathW: " << GetLastError();
        return;
    }
    // GetTempPathW's answer ends in a backslash.
    std::wstring path = std::wstring(temp) + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter);
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        ADD_FAILURE() << "cannot create " << to_utf8(path) << ": " << GetLastError();
        return;
    }
    path_ = path;
}

TempFolder::~TempFolder()
{
    // An empty path means that construction failed and there is nothing to remove. The prefix
    // gives the verbatim form that remove_tree expects.
    if (!path_.empty())
        remove_tree(L"\\\\?\\" + path_);
}

}  // namespace tovel::testing

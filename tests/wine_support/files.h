// Files and folders for the tests to set up and read back, by Win32 calls
// of their own rather than the program's.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tovel::testing {

// Creates a new file holding exactly these bytes; fails the test if it can't.
void write_file(const std::wstring& path, const std::string& bytes);
// The file's bytes, or "<cannot open: N>" with the error.
std::string read_file(const std::wstring& path);

struct FolderEntry {
    std::wstring name;
    bool directory = false;
};
// The entries of a folder without "." and "..", as the system lists them.
std::vector<FolderEntry> folder_entries(const std::wstring& folder);

// The names in a folder, sorted.
std::vector<std::wstring> names_in(const std::wstring& folder);

using Listing = std::map<std::string, std::string>;  // UTF-8 name -> contents; "<dir>" for a folder
// Every entry of a folder (verbatim path), with each file's contents.
Listing list_folder(const std::wstring& verbatim);

// Removes a folder and everything in it; give the verbatim (\\?\) form,
// so that long paths go too.
void remove_tree(const std::wstring& verbatim);

// A new empty folder in the temporary folder, named prefix-<process>-<n>,
// removed with everything in it at the end.
class TempFolder {
public:
    // A failure fails the test and leaves path() empty.
    explicit TempFolder(const std::wstring& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

}  // namespace tovel::testing

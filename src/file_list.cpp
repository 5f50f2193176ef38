/*
 * Packs a list of paths into one string plus one 32-bit word per entry, which holds the entry's
 * end offset in its low bits and its refusal above them. Text is either appended by push_back, or
 * handed over whole to over() and then claimed piece by piece with push_back_written. Reading an
 * entry unpacks its word and builds the refusal's error afresh.
 */
#include <new>

#include "services.h"

namespace tovel {

IoError refusal_error(Refusal refusal)
{
    if (refusal == Refusal::invalid_filename)
        return IoError::classified(ErrorKind::InvalidInput, "Invalid filename");
    return IoError::classified(ErrorKind::Unsupported, "Not a local file");
}

FileList::FileList(std::initializer_list<Item> items)
{
    // Summed first, so that one reserve makes room for all the text.
    std::size_t bytes = 0;
    for (const Item& item : items)
        bytes += item.text.size();
    reserve(items.size(), bytes);
    for (const Item& item : items)
        push_back(item.text, item.refusal);
}

FileEntry FileList::operator[](std::size_t index) const
{
    const std::size_t begin = begin_of(index);
    const std::uint32_t word = ends_[index];
    FileEntry entry{PathView(text_).substr(begin, (word & END_MASK) - begin), std::nullopt};
    if (auto refusal = static_cast<Refusal>(word >> REFUSAL_SHIFT); refusal != Refusal::none)
        entry.refusal = refusal_error(refusal);
    return entry;
}

void FileList::reserve(std::size_t entries, std::size_t text_bytes)
{
    ends_.reserve(ends_.size() + entries);
    // A string's own reserve may double what it holds; a fresh one's takes
    // what it is asked for.
    const std::size_t needed = text_.size() + text_bytes;
    if (needed > text_.capacity()) {
        std::string room;
        room.reserve(needed);
        room.append(text_);
        text_.swap(room);
    }
}

void FileList::push_back(PathView text, Refusal refusal)
{
    // Subtracting keeps a huge text.size() from wrapping a sum, and throwing before the append
    // leaves the list unchanged.
    if (text.size() > MAX_TEXT - text_.size())
        throw std::bad_alloc();
    text_.append(text);
    add(text_.size(), refusal);
}

FileList FileList::over(std::string bytes, std::size_t entries)
{
    FileList list;
    list.text_ = std::move(bytes);
    list.ends_.reserve(entries);
    return list;
}

void FileList::push_back_written(std::size_t length, Refusal refusal)
{
    // The bytes must already be in text_: with the last end at 10, a length of 5 claims bytes 10
    // to 14 and records 15.
    const std::size_t end = text_end() + length;
    if (end > text_.size() || end > MAX_TEXT)
        throw std::bad_alloc();
    add(end, refusal);
}

void FileList::add(std::size_t end, Refusal refusal)
{
    // Relies on both callers having checked end against MAX_TEXT, as too large an end would spill
    // into the refusal's bits.
    ends_.push_back(static_cast<std::uint32_t>(end) | (static_cast<std::uint32_t>(refusal) << REFUSAL_SHIFT));
}

bool operator==(const FileList& a, const FileList& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Refusals are compared as stored, without building their errors.
        if ((a.ends_[i] >> FileList::REFUSAL_SHIFT) != (b.ends_[i] >> FileList::REFUSAL_SHIFT))
            return false;
        if (a[i].path != b[i].path)
            return false;
    }
    return true;
}

}  // namespace tovel

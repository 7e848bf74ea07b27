// The one point every change of a book's files passes: writes, size
// changes, creation and removal. The record store, the sorted-index module,
// the counters, free lists and the connection call these instead of the
// platform layer, so that whatever must see each change (the journal) sees
// all of them. Reads go to the platform layer directly.
#pragma once

#include <string_view>

#include "platform.h"

namespace tulva::wp {

// Opens a file read-write. The modes that may create or truncate a file
// (OpenOrCreate, ReplaceOrCreate) change the book and so come here;
// `existed` (optional) tells whether the file was there before.
[[nodiscard]] ULONG open(std::string_view path, plat::OpenMode mode, plat::File &file, bool *existed = nullptr);

[[nodiscard]] ULONG writeAt(plat::File &file, ULONG pos, const void *buf, ULONG len);
[[nodiscard]] ULONG setSize(plat::File &file, ULONG size);
[[nodiscard]] ULONG remove(std::string_view path);
[[nodiscard]] ULONG createDir(std::string_view dir);

}  // namespace tulva::wp

/*
 * Hands each call straight to the platform layer and returns its code unchanged, keeping no state
 * between calls.
 */
#include "write_point.h"

namespace tulva::wp {

// `existed` may be null, its default, and reaches plat::open as given.
ULONG open(std::string_view path, plat::OpenMode mode, plat::File &file, bool *existed) {
    return plat::open(path, mode, file, existed);
}

ULONG writeAt(plat::File &file, ULONG pos, const void *buf, ULONG len) {
    return plat::writeAt(file, pos, buf, len);
}

ULONG setSize(plat::File &file, ULONG size) { return plat::setSize(file, size); }

ULONG remove(std::string_view path) { return plat::remove(path); }

ULONG createDir(std::string_view dir) { return plat::createDir(dir); }

}  // namespace tulva::wp

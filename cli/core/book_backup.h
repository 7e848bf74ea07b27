// The copy of the book that a repair makes first.
#pragma once

#include <string>

namespace tulvacli {

// Copies the open book through the engine, under its lock, to
// "KORVEL-backup-YYYYMMDD-HHMMSS/KORVEL" beside it (with a number added to
// the directory when that exists already); returns the directory's name.
// Throws Failure ("...; nothing repaired") when the copy cannot be made.
std::string backUpBook();

}  // namespace tulvacli

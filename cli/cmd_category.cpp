/*
 * Supplies the category command hook; calling it leaves app and context unchanged.
 */
#include "commands.h"

namespace tulvacli {

void addCategoryCommands(CLI::App &, Context &) {}

}  // namespace tulvacli

/*
 * Supplies the entry command hook, whose empty body adds no subcommands.
 */
#include "commands.h"

namespace tulvacli {

void addEntryCommands(CLI::App &, Context &) {}

}  // namespace tulvacli

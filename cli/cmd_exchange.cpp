/*
 * Registers no subcommand: the function leaves both of its parameters untouched.
 */
#include "commands.h"

namespace tulvacli {

void addExchangeCommands(CLI::App &, Context &) {}

}  // namespace tulvacli

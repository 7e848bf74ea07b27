/*
 * Supplies the book command hook, which registers nothing on the app.
 */
#include "commands.h"

namespace tulvacli {

void addBookCommands(CLI::App &, Context &) {}

}  // namespace tulvacli

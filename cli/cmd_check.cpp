#include "commands.h"

namespace tulvacli {

void addCheckCommands(CLI::App &, Context &) {}

}  // namespace tulvacli

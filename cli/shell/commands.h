// The tulva program's shell: one group of subcommands per file. Each group
// adds its subcommands to the app; runProgram runs whichever was chosen,
// and tells a Failure of the core as "tulva: what" with its exit code. The
// shell is the only part of the program that knows the parser: the core
// below it works for any front end.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "common.h"
#include "report.h"

namespace tulvacli {

// Runs the program with its arguments (argv[0] its name) and returns its
// exit code: main's whole work, callable by a test linked with the sources.
int runProgram(int argc, char **argv);

void addBookCommands(CLI::App &app, Context &ctx);      // init, accounts, add-account
void addEntryCommands(CLI::App &app, Context &ctx);     // add, transfer, edit, delete, find, recategorise
void addCategoryCommands(CLI::App &app, Context &ctx);  // categories, add-category
void addExchangeCommands(CLI::App &app, Context &ctx);  // export, import
void addCheckCommands(CLI::App &app, Context &ctx);     // check, repair
void addRegisterCommand(CLI::App &app, Context &ctx);   // register
void addReportCommands(CLI::App &app, Context &ctx);    // report spending, income, networth, cashflow
void addReconcileCommand(CLI::App &app, Context &ctx);  // reconcile
void addScheduleCommands(CLI::App &app, Context &ctx);  // schedule add, list, post
void addBudgetCommands(CLI::App &app, Context &ctx);    // budget set, list; report budget (after the reports)
void addServeCommand(CLI::App &app, Context &ctx);      // serve

// A path as named on the command line, made absolute: opening the book
// changes into -C DIR, so every file a command names is taken first.
std::string absolutePath(const std::string &path);

// --from, --to, --account, --holder, --category, --payee, --min, --max;
// `toName` names the closing date's option where --to means something else.
void addFilterOptions(CLI::App *cmd, FilterOptions &filter, const char *toName = "--to");
// What the filters' dates and amounts take, for a command's help.
const std::string &filterFooter();

}  // namespace tulvacli

// The tulva program: one group of subcommands per file. Each group adds its
// subcommands to the app; main runs whichever was chosen.
#pragma once

#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>

namespace tulvacli {

// What every subcommand shares: where the book is.
struct Context {
    std::string dir = ".";  // -C DIR; the book is DIR/KORVEL
};

// Exit codes: 0 done, 1 data or I/O error, 2 usage.
inline constexpr int kExitData = 1;
inline constexpr int kExitUsage = 2;

// Thrown by a subcommand that cannot do its job; main prints "tulva: what"
// on standard error and exits with `code`. Nothing is stored by then.
struct Failure : std::runtime_error {
    int code;
    Failure(int exitCode, const std::string &what) : std::runtime_error(what), code(exitCode) {}
};

// Runs the program with its arguments (argv[0] its name) and returns its
// exit code: main's whole work, callable by a test linked with the sources.
int runProgram(int argc, char **argv);

void addBookCommands(CLI::App &app, Context &ctx);      // init, accounts, add-account
void addEntryCommands(CLI::App &app, Context &ctx);     // add, transfer, edit, delete, find
void addCategoryCommands(CLI::App &app, Context &ctx);  // categories, add-category
void addExchangeCommands(CLI::App &app, Context &ctx);  // export, import
void addCheckCommands(CLI::App &app, Context &ctx);     // check, repair
void addRegisterCommand(CLI::App &app, Context &ctx);   // register
void addReportCommands(CLI::App &app, Context &ctx);    // report spending, income, networth, cashflow

}  // namespace tulvacli

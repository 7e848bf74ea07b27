// The tulva program's run: the subcommands, their parsing, and how a
// failure is told and ends it.
#include <cstdio>

#include "commands.h"
#include "tulva.h"

#ifndef TULVA_PROGRAM_VERSION
#define TULVA_PROGRAM_VERSION "0.0.0"
#endif

namespace {

std::string versionText() {
    DB_VER v{};
    DBGetVersion(&v);
    return std::string("tulva ") + TULVA_PROGRAM_VERSION + " (library " + std::to_string(v.usVerMajor) + "." +
           std::to_string(v.usVerMinor) + ")";
}

}  // namespace

namespace tulvacli {

int runProgram(int argc, char **argv) {
    CLI::App app{"Enter, find and list what is in a book of accounts.", "tulva"};
    app.require_subcommand(1);
    app.set_version_flag("--version", versionText());
    Context ctx;
    app.add_option("-C", ctx.dir, "Work in DIR: the book is DIR/KORVEL (default: the current directory)")
        ->option_text("DIR");

    addBookCommands(app, ctx);
    addEntryCommands(app, ctx);
    addRegisterCommand(app, ctx);
    addCategoryCommands(app, ctx);
    addExchangeCommands(app, ctx);
    addCheckCommands(app, ctx);
    addReportCommands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // A mistyped subcommand is left over as an argument, and the parser
        // only says that a subcommand is missing.
        std::vector<std::string> left = app.remaining();
        if (app.get_subcommands().empty() && !left.empty()) {
            std::fprintf(stderr, "tulva: unknown subcommand '%s' (tulva --help lists them)\n", left.front().c_str());
            return kExitUsage;
        }
        int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    } catch (const Failure &f) {
        std::fflush(stdout);
        std::fprintf(stderr, "tulva: %s\n", f.what());
        return f.code;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tulva: %s\n", e.what());
        return kExitData;
    }
    return 0;
}

}  // namespace tulvacli

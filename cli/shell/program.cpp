// The tulva program's run: the subcommands, their parsing, and how a
// failure is told and ends it.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "commands.h"
#include "common.h"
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

// What the parser says (its errors echo the arguments) with every control
// character but the line feed shown as an escape.
std::string shownLines(const std::string &text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += tulvacli::shown(std::string_view(text).substr(start, end - start));
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace

namespace tulvacli {

std::string absolutePath(const std::string &path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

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
    addReconcileCommand(app, ctx);
    addBudgetCommands(app, ctx);
    addScheduleCommands(app, ctx);
    addServeCommand(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // A mistyped subcommand is left over as an argument, and the parser
        // only says that a subcommand is missing.
        std::vector<std::string> left = app.remaining();
        if (app.get_subcommands().empty() && !left.empty()) {
            std::fprintf(stderr, "tulva: unknown subcommand '%s' (tulva --help lists them)\n",
                         shown(left.front()).c_str());
            return kExitUsage;
        }
        std::ostringstream out, err;
        int rc = app.exit(e, out, err);
        std::fputs(shownLines(out.str()).c_str(), stdout);
        std::fputs(shownLines(err.str()).c_str(), stderr);
        return rc == 0 ? 0 : kExitUsage;
    } catch (const Failure &f) {
        // Messages name what was typed or stored; neither may drive the terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "tulva: %s\n", shown(f.what()).c_str());
        return f.code;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tulva: %s\n", shown(e.what()).c_str());
        return kExitData;
    }
    return 0;
}

}  // namespace tulvacli

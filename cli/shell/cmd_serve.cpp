// serve: the book in a browser (cli/web).
#include <memory>

#include "commands.h"
#include "serve.h"

namespace tulvacli {

// Registers the command that starts the server and works out its address and port. The port is
// kept as text until the callback runs, because it may carry an address as well; only then is it
// split, checked and turned into a number.
void addServeCommand(CLI::App &app, Context &ctx) {
    auto opts = std::make_shared<ServeOptions>();
    auto port = std::make_shared<std::string>("8484");
    auto listen = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("serve", "Serve the book to a browser on this machine, until Ctrl-C");
    cmd->add_option("--port", *port, "The port (default 8484; 0: any free one); ADDR:PORT names a loopback address too")
        ->option_text("N");
    cmd->add_option("--listen", *listen,
                    "Serve on this address rather than 127.0.0.1; another than this machine's own is served with a warning")
        ->option_text("ADDR");
    cmd->add_option("--token-file", opts->tokenFile,
                    "Keep the token in FILE: read it when FILE is there, else make one and write it (mode 0600)")
        ->option_text("FILE");
    cmd->footer("It prints the address to open, with a token that opens a session; every change needs the session's "
                "form token, and only requests to the address served are answered. SIGINT or SIGTERM stops it: the "
                "requests in flight finish, the log is checkpointed and the book disconnected.");
    cmd->callback([&ctx, opts, port, listen] {
        // Works on copies, so the shared options stay as parsed and the error message can quote
        // the whole text given.
        ServeOptions o = *opts;
        std::string p = *port;
        // ADDR:PORT (or [ADDR]:PORT) in --port names the address as well.
        if (std::size_t colon = p.rfind(':'); colon != std::string::npos) {
            // Split at the last colon, so "[::1]:8484" gives "[::1]" and "8484"; the brackets then
            // come off.
            std::string address = p.substr(0, colon);
            if (address.size() > 1 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
            o.listen = address;
            p = p.substr(colon + 1);
        }
        // Comes second so that --listen wins over an address in --port; only this way sets
        // listenGiven.
        if (!listen->empty()) {
            o.listen = *listen;
            o.listenGiven = true;
        }
        // At most five digits get past this, so std::stoi below can neither fail nor overflow.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            throw Failure(kExitUsage, "--port '" + *port + "' is no port number");
        o.port = std::stoi(p);
        serve(ctx, o);
    });
}

}  // namespace tulvacli

// tulva serve: the book in a browser. A local HTTP server on the program's
// core (the same model, reports, import and export as the commands), safe
// on a machine others use: a token to open it, a session cookie, a CSRF
// token on every change, Host and Origin checked, nothing from elsewhere.
#pragma once

#include <optional>
#include <string>

#include "common.h"

namespace tulvacli {

struct ServeOptions {
    std::string listen = "127.0.0.1";
    bool listenGiven = false;  // --listen named the address: another than loopback is allowed
    int port = 8484;           // 0: any free port
    std::optional<std::string> tokenFile;
};

// Whether an address is the machine's own (127.0.0.0/8, ::1, localhost).
bool isLoopback(const std::string &address);

// Serves the book below ctx.dir until SIGINT or SIGTERM; then lets the
// requests in flight finish, checkpoints the log and disconnects. Prints the
// URL to open (with the token) on standard output. Throws Failure when the
// book cannot be opened, the address is refused or the port is taken.
void serve(const Context &ctx, const ServeOptions &options);

}  // namespace tulvacli

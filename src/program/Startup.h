#pragma once

namespace app {

class Application;

// The program's whole run on an existing application object: creates the data
// module, the main window and the login dialog (whose creation runs the login),
// runs the event loop, and shuts down. main() calls it; so do end-to-end tests.
int runProgram(Application& application);

} // namespace app

// The program's entry: cleans the environment, builds the application
// context on a thread with an 8 MiB stack, assembles the window shell and
// hands the main thread to its event loop. Never returns.
#pragma once

namespace velumora::lib {

[[noreturn]] void run();

}  // namespace velumora::lib

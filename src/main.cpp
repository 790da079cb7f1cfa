// Velumora desktop: the native host of the photobook design application.
// Command-line arguments are not used.
#include "lib/run.h"
#include "memory/allocator.h"

int main() {
  // Before any thread: memory the program frees goes back to the system.
  velumora::memory::tune_allocator();
  velumora::lib::run();
}

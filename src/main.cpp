// Velumora desktop: the native host of the photobook design application.
// Command-line arguments are not used.
#include "lib/run.h"

int main() { velumora::lib::run(); }

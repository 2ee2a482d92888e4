// Must not compile: the components see no window of the program.
#include "TApplication.h"

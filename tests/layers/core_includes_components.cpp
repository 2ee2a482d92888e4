// Must not compile: the core sees no layer above it.
#include "TUniqueInstance.h"

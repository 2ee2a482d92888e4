// Must compile: the windows see the layers below them.
#include "ConcatJob.h"
#include "TUniqueInstance.h"
#include "uMain.h"

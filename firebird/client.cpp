// Thin C++ layer over the Firebird 3 OO API.
#include "client.h"

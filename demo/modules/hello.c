/* A module providing hello and needing greeting (version 1 to 2), which the loader finds in
   the module path and loads first. */
#include "metadata.h"

MODULE_DEPEND(hello_needs_greeting, "greeting", 1, 1, 2);
MODULE_VERSION(hello_version, "hello", 1);

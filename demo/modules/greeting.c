/* A module providing greeting at version 1. */
#include "metadata.h"

MODULE_VERSION(greeting_version, "greeting", 1);
int greeting_count;

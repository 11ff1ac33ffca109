/* A library with nothing in it but a version in its file name, and an initialiser that leaves a
 * mark in the environment of any process that loads it. */
#include <stdlib.h>

__attribute__((constructor)) static void about_versioned_library_loaded(void)
{
    setenv("TAVRO_ABOUT_LIBRARY_LOADED", "1", 1);
}

int about_versioned_library_marker(void)
{
    return 4;
}

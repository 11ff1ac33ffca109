/*
 * Generates the program's entry point, which creates the application object and runs it.
 */
#include "app/KeyrionManagerApp.h"

wxIMPLEMENT_APP(KeyrionManagerApp);

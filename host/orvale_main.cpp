// host/orvale_main.cpp — the program's entry: Orvale's descriptor handed to
// the desktop start-up.
#include "host/desktop_main.h"
#include "host/title_glue.h"

int main(int argc, char** argv) { return vantor_desktop_main(&g_title_descriptor, argc, argv); }

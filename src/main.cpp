/*
 * Starts the program by handing control to the GTK host.
 */
#include "host/gtk/gtk_host.h"

int main() { velkor::host::gtk::run_program(); }

/*
 * Passes the command line to run_app and returns its exit code.
 */
#include "desktop/desktop_app.h"

int main(int argc, char** argv) { return qrv::desktop::run_app(argc, argv); }

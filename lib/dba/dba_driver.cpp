// The driver start-up, which the tools link with the framework's modules
// they share with the drivers, names the DBMS layer's set-up; a tool never
// starts the driver framework. This stand-in is taken only by a tool that
// has no DBMS layer of its own on its link line (a tool with one, such as
// the Oracle tool, names the layer's set-up before this library).
#include "lib/dbs/dbs.h"

int db_initialize_driver(DbsServer *) { return -1; }

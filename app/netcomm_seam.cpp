/*
 * Both functions have empty bodies, so callers get no result or error.
 */
#include "app/netcomm_seam.h"

void pollNetwork() {}

void sendReport(const char*) {}

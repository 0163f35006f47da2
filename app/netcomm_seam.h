// Stand-ins until the game-server client lands. The program contains no
// operation that opens a connection, so with no connection both do nothing.
#pragma once

void pollNetwork();
// Sends a crash report to the game server when connected.
void sendReport(const char* text);

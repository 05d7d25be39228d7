// The Windows process's console and its events: what host_windows.cpp
// answers host.h's console and break-key calls with.
#pragma once

#include <windows.h>

#include <csignal>
#include <cstddef>

namespace host {

bool isConsole(HANDLE handle);

// Writes to standard output, all of the bytes unless it fails: console
// output never fails the run. Once a break came, a pipe that takes nothing
// for a moment is given up, so that a reader that stopped cannot hold the
// stop.
void writeToStandardOutput(const char* bytes, std::size_t size);

// Writes to standard error: to a console as characters (the bytes are the
// glyphs in UTF-8), to anything else as the bytes themselves, as for
// standard output.
void writeToConsole(const char* bytes, std::size_t size);

// The console mode that screen mode needs, for the run; putConsoleModeBack
// gives the console its own again.
void enableTerminalOutput();
void putConsoleModeBack();
void discardConsoleInput();

// Ctrl-C and Ctrl-Break set *breakKey; closing the console window, logoff
// and shutdown set *hostBreak and hold the process until the run stops.
void handleConsoleEvents(volatile std::sig_atomic_t* breakKey,
                         volatile std::sig_atomic_t* hostBreak);
void stopHandlingConsoleEvents();

}  // namespace host

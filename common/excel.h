// Utilities. Opening a file in the spreadsheet program: EXCELOPEN reaches the spreadsheet
// program through its automation bridge (attaching to the instance that listens on the
// bridge's pipe, else starting one), opens the file by its absolute name, makes its window
// visible and normal and brings it to the front. The spreadsheet program is LibreOffice Calc,
// driven through its UNO bridge by a small Python helper that runs as a child process with an
// argument vector; the instance is left running for the user.
//
// Answers .T. when the program could be reached or started, also when the file then failed
// to open (the message and the trace record then say that the open failed); .F. with the
// message "Excel не доступен !" when it could not. No failure reaches the error handler.
// With an empty name the program is only reached or started.
//
// Settings (environment of the installation):
//   LODKA_CALC         the spreadsheet program and its options, separated by ";"
//                      (default "soffice" along PATH); a "--headless" instance opens files
//                      without windows, so there is nothing to show or bring to the front
//   LODKA_CALC_PIPE    the bridge's pipe name (default "lodka_calc_" + the user id)
//   LODKA_CALC_PYTHON  the Python that has the UNO bridge (default /usr/bin/python3)
//
// A CSV file is read as comma-separated, with double quotes, in CP866, from its first line,
// so that no import dialog stops the opening. The DOS build has no such function.
#pragma once

#include <string_view>

namespace lodka {

#ifndef LODKA16
bool EXCELOPEN(std::string_view file_name);
#endif

}  // namespace lodka

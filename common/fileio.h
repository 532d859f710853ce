// Common services. File functions: lines and positions of open files (FILETOP ... FCPYFROMPOS), and files and
// directory trees by name (FILEDELETE ... POSTOFFICE).
//
// A handle function never opens or closes the file it is given. The name functions report what
// happened: a rename, copy or append that failed answers .F.; a copy replaces its target only
// when the copy is complete, and a file copied onto itself is left as it is; an append that
// fails half-way leaves the target as it was; a file is never appended to itself, and a
// directory tree is never copied into itself. POSTOFFICE writes only plain file names in the
// current directory, whatever the input file says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lodka {

inline constexpr std::string_view kCrLf = "\r\n";

std::int64_t FILETOP(int handle);
std::int64_t FILEBOTTOM(int handle);
std::int64_t FILEPOS(int handle);
std::int64_t FILESIZE(int handle);
// Up to `lines` lines, each read in pieces of at most `max_length` bytes, joined without their
// line ends.
std::string FREADLN(int handle, int lines = 1, int max_length = 80, std::string_view eol = kCrLf);
// Moves past up to `lines` line ends; the number passed.
int FSKIPLN(int handle, int lines = 1, std::string_view eol = kCrLf, int buffer_length = 128);
// The rest of the source from its position, written at the target's position.
void FCPYFROMPOS(int source, int target);

void FILEDELETE(std::string_view name);
bool FILERENAME(std::string_view old_name, std::string_view new_name);
// -1 first missing, -2 second missing, 0 same size, date and time, 1 first newer, 2 otherwise.
int FILECOMP(std::string_view first, std::string_view second);
bool FILECOPY(std::string_view source, std::string_view target, bool keep_date = false);
bool FILEAPPEND(std::string_view source, std::string_view target);
std::int64_t DIRSIZE(std::string_view directory);
bool DIRCOPY(std::string_view source, std::string_view target, int progress_row = 13, std::string_view mask = "*.*");
// Splits a text file: a line whose text without blanks begins with `marker` names the file
// that the following lines are appended to.
void POSTOFFICE(std::string_view input, char marker);

}  // namespace lodka

// Browse and record forms. Procedure n11: the database browse. It shows the records of the
// current work area in a window, in the columns that the block's definition lines describe
// (field columns, computed columns, hidden and frozen ones), within a scope of the active
// index (start key "B", exclusive end key "E", WHILE condition "I"), refreshes itself at a
// fixed rate so that other workstations' changes appear, edits a cell through the cell
// editors, and in select mode ends on Enter with the record chosen and the step of line 2.
// It opens no table, commits and unlocks nothing itself, and leaves KODER: 0, or 99 when the
// record at the top of a pass failed the WHILE condition under an active index.
//
// States of one run:
//   reading     line 1 (fixed or ";" form), line 2 (select mode), line 3, the definitions
//   building    "#" lines, F10 as Esc, scope blocks, hint bar, window, scroll bar, columns
//               (output held back; a BREAK from here on ends in the clean-up)
//   browsing    one pass per key: the WHILE check, stabilising a piece at a time (a key
//               typed meanwhile is the pass's key, hot keys included), the idle work (the
//               "O" actions, scroll bar, hint bar) and the wait with timed refresh, the
//               hot key, the dispatch, and a refresh of the row or of the window
//   ended       Esc (F10), Enter in select mode, KODER 99, or a BREAK
//   clean-up    hint-bar scan stopped; F10, cursor, colour, screen (when asked), type-ahead
//               and the trace switch as they were
//
// Its privates (DB, COLUMNS, NORT, AROPER, AFOOT, AGETKEY, AWHEN, APIC, AVALID, APOS, COLORS,
// RATE, NZZ, SCROL, ASCROLL, CPOSS, CPOS, MEMO_M) are the browse's state that control-file
// expressions see and change: a script that sets CPOSS moves the column cursor.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace kestrel::ui {
class BrowseObject;
}

namespace lodka {

void PROCN11();

// The lists DB_COLUMNS reads per definition (and reorders with AFOOT, AGETKEY, AWHEN, APIC,
// AVALID and APOS, so that entry k belongs to column k and hidden definitions follow).
struct ColumnDefs {
  std::vector<kestrel::Value> names;     // field names, or expression texts of computed columns
  std::vector<kestrel::Value> headings;
  std::vector<kestrel::Value> areas;     // work-area numbers: 0 current, 99 computed
  std::vector<kestrel::Value> colors;    // colour-block expression texts
  std::vector<kestrel::Value> widths;    // width expression texts
};
// The column objects; appends hidden definitions to AROPER and may lower CPOSS.
kestrel::Value DB_COLUMNS(ColumnDefs& defs);

struct BrowseSpec {
  int top = 0, left = 0, bottom = 0, right = 0;
  int frame = 0;          // 0 none, 2 double line, other single line
  bool narrow = false;    // narrow column separators
  kestrel::Value go_top, go_bottom, while_block;
  bool select = false;
  int field_definitions = 0;  // number of "F" lines: without any the browse keeps its own moves
};
// The browse itself: 0, or 99 when the WHILE condition failed; also stored in KODER.
int DB_BROWSE(const BrowseSpec& spec);

// Moves n records (signed) within the WHILE condition; the number actually moved.
int DB_SKIP(int n, const kestrel::Value& while_block, const kestrel::Value& browse);
// Soft seek of the key in the active index; with back exactly .T. one record back.
void DB_GOTO(const kestrel::Value& key, const kestrel::Value& back);
// The column's colour block (the given one, or {5, 4} always) and default colours {3, 5}.
void DB_COLORS(kestrel::Value& column, const kestrel::Value& color_block);
void DB_FORCESTABLE(const kestrel::Value& browse);
// Rereads all rows and brings the cursor row back to the record that was current.
void DB_FRESHORDER(const kestrel::Value& browse);
// From a column of width 0 to the nearest one that has room; the new column position.
int MOVERIGHT(const kestrel::Value& browse);
int MOVELEFT(const kestrel::Value& browse);

// The cell editors the browse calls on Enter or a typed character. DB_DOGET edits the cell at
// the column position with one GET under a record lock taken with one try (refused: no edit,
// the starting key dropped), then commits and unlocks. DB_MEMO edits the column's memo in the
// window MEMO_M with MEMOEDIT and the user function YMEMO; the record is locked (with the
// busy-record dialog) before the memo is read and stays locked until the text is stored or
// the edit ends. INSTOGGLE inverts the insert mode and sets the cursor shape to match.
void DB_DOGET();
void DB_MEMO();
// The memo editor's user function: 0, 32 (key consumed) or 273 (write and leave).
kestrel::Value YMEMO(int mode, int line, int column);
void INSTOGGLE();

// Shared with the array browse.
// A heading or name of a definition line: as written, or, when it begins with "&", the value
// of the text with every "&" removed.
kestrel::Value written_or_evaluated(const std::string& text);
// A definition line without its kind: all behind the first ";".
std::string after_kind(std::string_view line);
// The column cursor moved to a column position (held within the columns).
void move_to_column(kestrel::ui::BrowseObject& b, int target);
// The keys and settings of one cell GET in a browse: READEXIT on (Up and Down leave the GET),
// Ins toggles the insert mode, F10 writes the cell and then ends the browse (Ctrl+W, Esc),
// the cursor shaped by the insert mode; all as they were when the edit ends, however it ends.
class CellEditKeys {
 public:
  CellEditKeys();
  ~CellEditKeys();
  CellEditKeys(const CellEditKeys&) = delete;
  CellEditKeys& operator=(const CellEditKeys&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};
// The row and column moves of both browses (Down ... Ctrl+End); a column move ends off a
// column of width 0 as MOVERIGHT and MOVELEFT do, when the position before the key allows.
// False for any other key.
bool browse_move(kestrel::ui::BrowseObject& b, int key, int pos_before);
// Enter or a typed character on a cell: when the cell can be edited, the character is put
// into the type-ahead to start the edit and the answer is true; otherwise Enter becomes the
// Right key and a character is dropped.
bool begin_cell_edit(int key, bool editable);
// Columns of width 0 take no room (no separators); those at the right end carry on the
// heading and footing lines of the frame type. continue_lines_over does that for column k.
void hide_empty_columns(kestrel::ui::BrowseObject& b, int frame);
void continue_lines_over(kestrel::ui::BrowseObject& b, int k, int frame);
// After a cell edit that ended with Up, Down, PgUp or PgDn: that key alone waits in the
// type-ahead, so that the browse makes the move.
void pass_row_move_to_browse();

}  // namespace lodka

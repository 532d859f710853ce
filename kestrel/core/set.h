// The SET table: every runtime setting, typed, read and changed through SET() and from C++.
// Numbers 1-47 are the classic SET numbers that xBase code passes to SET(); the rest follow.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/value.h"

namespace kestrel {

enum class Set : int {
  Exact = 1, Fixed, Decimals, DateFormat, Epoch, Path, Default, Exclusive, SoftSeek, Unique,
  Deleted, Cancel, Debug, TypeAhead, Color, Cursor, Console, Alternate, AltFile, Device, Extra,
  ExtraFile, Printer, PrintFile, Margin, Bell, Confirm, Escape, Insert, Exit, Intensity,
  Scoreboard, Delimiters, DelimChars, Wrap, Message, MCenter, ScrollBreak, EventMask,
  VideoMode, MBlockSize, MFileExt, StrictRead, Optimize, Autopen, Autorder, Autoshare,
  // Extended settings.
  Language = 100, IdleRepeat, FileCase, DirCase, DirSeparator, Eof, HardCommit, ForceOpt,
  DbfLockScheme, DefExtensions, Eol, TrimFileName, HbOutLog, HbOutLogInfo, Codepage,
  OsCodepage, TimeFormat, DbCodepage,
  // Settings kept here that xBase sets through their own functions or commands.
  Century = 130, ErrorLog, ErrorLogAppend, ErrorLoop, OutputSafety, PrinterJob, Trace,
  TraceFile, TraceStack, BackgroundTasks, BackgroundTick, MemoType, MemoVersion, Blink,
  Last
};

enum class SetKind { Logical, Numeric, Character };

class SetTable {
 public:
  SetTable();  // xBase defaults

  const Value& get(Set s) const { return values_[index(s)]; }
  bool logical(Set s) const { return get(s).as_bool(); }
  std::int64_t number(Set s) const { return get(s).as_int(); }
  std::string_view text(Set s) const { return get(s).str(); }

  // Changes a setting; returns false (nothing changed) when the value cannot be converted to
  // the setting's kind. Logical settings also take "ON"/"OFF" texts.
  bool set(Set s, const Value& v);
  void set_logical(Set s, bool b) { set(s, Value::logical(b)); }
  void set_number(Set s, std::int64_t n) { set(s, Value::integer(n)); }
  void set_text(Set s, std::string_view t) { set(s, Value::string(t)); }

  SetKind kind(Set s) const;
  static bool known(int number);
  // Called after the setting changed (the console follows COLOR and CURSOR this way).
  void on_change(Set s, std::function<void(const Value&)> fn);

 private:
  static std::size_t index(Set s) { return static_cast<std::size_t>(s); }
  std::vector<Value> values_;
  std::vector<SetKind> kinds_;
  std::vector<std::vector<std::function<void(const Value&)>>> listeners_;
};

}  // namespace kestrel

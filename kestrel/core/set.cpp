/*
 * Stores the runtime settings in parallel vectors indexed directly by setting number: value, kind
 * and listeners. The constructor fills values and kinds from one default table, which also decides
 * which numbers count as known. Later changes pass through set, which converts the input to the
 * setting's kind, stores it and then calls that setting's listeners. Readers can therefore rely on
 * a known setting keeping its kind.
 */
#include "kestrel/core/set.h"

#include "kestrel/core/symbol.h"

namespace kestrel {

namespace {
// One row per setting; kind tells which of text and num is used, and the other is ignored.
struct SetDefault {
  Set id;
  SetKind kind;
  const char* text;   // character settings
  std::int64_t num;   // numeric and logical settings
};

constexpr SetKind L = SetKind::Logical;
constexpr SetKind N = SetKind::Numeric;
constexpr SetKind C = SetKind::Character;

// A new enumerator needs a row here. Without one its slot stays NIL with kind Logical, and known
// reports false for its number.
const SetDefault kDefaults[] = {
    {Set::Exact, L, nullptr, 0},          {Set::Fixed, L, nullptr, 0},
    {Set::Decimals, N, nullptr, 2},       {Set::DateFormat, C, "mm/dd/yy", 0},
    {Set::Epoch, N, nullptr, 1900},       {Set::Path, C, "", 0},
    {Set::Default, C, "", 0},             {Set::Exclusive, L, nullptr, 1},
    {Set::SoftSeek, L, nullptr, 0},       {Set::Unique, L, nullptr, 0},
    {Set::Deleted, L, nullptr, 0},        {Set::Cancel, L, nullptr, 1},
    {Set::Debug, L, nullptr, 0},          {Set::TypeAhead, N, nullptr, 50},
    {Set::Color, C, "W/N,N/W,N/N,N/N,N/W", 0}, {Set::Cursor, N, nullptr, 1},
    {Set::Console, L, nullptr, 1},        {Set::Alternate, L, nullptr, 0},
    {Set::AltFile, C, "", 0},             {Set::Device, C, "SCREEN", 0},
    {Set::Extra, L, nullptr, 0},          {Set::ExtraFile, C, "", 0},
    {Set::Printer, L, nullptr, 0},        {Set::PrintFile, C, "", 0},
    {Set::Margin, N, nullptr, 0},         {Set::Bell, L, nullptr, 0},
    {Set::Confirm, L, nullptr, 0},        {Set::Escape, L, nullptr, 1},
    {Set::Insert, L, nullptr, 0},         {Set::Exit, L, nullptr, 0},
    {Set::Intensity, L, nullptr, 1},      {Set::Scoreboard, L, nullptr, 1},
    {Set::Delimiters, L, nullptr, 0},     {Set::DelimChars, C, "::", 0},
    {Set::Wrap, L, nullptr, 0},           {Set::Message, N, nullptr, 0},
    {Set::MCenter, L, nullptr, 0},        {Set::ScrollBreak, L, nullptr, 1},
    {Set::EventMask, N, nullptr, 128},    {Set::VideoMode, N, nullptr, 0},
    {Set::MBlockSize, N, nullptr, 64},    {Set::MFileExt, C, "", 0},
    {Set::StrictRead, L, nullptr, 0},     {Set::Optimize, L, nullptr, 1},
    {Set::Autopen, L, nullptr, 1},        {Set::Autorder, N, nullptr, 0},
    {Set::Autoshare, N, nullptr, 0},      {Set::Language, C, "EN", 0},
    {Set::IdleRepeat, L, nullptr, 1},     {Set::FileCase, N, nullptr, 0},
    {Set::DirCase, N, nullptr, 0},        {Set::DirSeparator, C, "\\", 0},
    {Set::Eof, L, nullptr, 1},            {Set::HardCommit, L, nullptr, 1},
    {Set::ForceOpt, L, nullptr, 0},       {Set::DbfLockScheme, N, nullptr, 0},
    {Set::DefExtensions, L, nullptr, 1},  {Set::Eol, C, "\r\n", 0},
    {Set::TrimFileName, L, nullptr, 0},   {Set::HbOutLog, C, "", 0},
    {Set::HbOutLogInfo, C, "", 0},        {Set::Codepage, C, "RU866", 0},
    {Set::OsCodepage, C, "", 0},          {Set::TimeFormat, C, "hh:mm:ss.fff", 0},
    {Set::DbCodepage, C, "", 0},          {Set::Century, L, nullptr, 0},
    {Set::ErrorLog, C, "error.log", 0},   {Set::ErrorLogAppend, L, nullptr, 0},
    {Set::ErrorLoop, N, nullptr, 8},      {Set::OutputSafety, L, nullptr, 1},
    {Set::PrinterJob, C, "", 0},          {Set::Trace, L, nullptr, 0},
    {Set::TraceFile, C, "trace.log", 0},  {Set::TraceStack, C, "ALL", 0},
    {Set::BackgroundTasks, L, nullptr, 0}, {Set::BackgroundTick, N, nullptr, 1000},
    {Set::MemoType, N, nullptr, 1},       {Set::MemoVersion, N, nullptr, 4},
    {Set::Blink, L, nullptr, 1},
};
}  // namespace

SetTable::SetTable() {
  // Last is one past the highest number, so the vectors have 144 slots. Slot 0 and the gaps 48-99
  // and 118-129 belong to no setting.
  std::size_t n = static_cast<std::size_t>(Set::Last);
  values_.resize(n);
  kinds_.resize(n, SetKind::Logical);
  listeners_.resize(n);
  for (const auto& d : kDefaults) {
    std::size_t i = index(d.id);
    kinds_[i] = d.kind;
    switch (d.kind) {
      case SetKind::Logical: values_[i] = Value::logical(d.num != 0); break;
      case SetKind::Numeric: values_[i] = Value::integer(d.num); break;
      case SetKind::Character: values_[i] = Value::string(d.text); break;
    }
  }
}

// Searches the table instead of testing a range, because the numbers have gaps: 47 is known, 48 is
// not. Callers holding a raw number can ask this before casting it to Set.
bool SetTable::known(int number) {
  for (const auto& d : kDefaults)
    if (static_cast<int>(d.id) == number) return true;
  return false;
}

SetKind SetTable::kind(Set s) const { return kinds_[index(s)]; }

// Builds the converted value in nv and stores it only at the end, so a rejected input leaves the
// old value and calls no listener.
bool SetTable::set(Set s, const Value& in) {
  std::size_t i = index(s);
  // A negative number becomes a huge index in the unsigned cast, so this one test catches both
  // ends.
  if (i >= values_.size()) return false;
  const Value& v = in.deref();
  Value nv;
  switch (kinds_[i]) {
    case SetKind::Logical:
      if (v.is_logical()) {
        nv = v;
      } else if (v.is_string()) {
        // Upper-casing makes "on" and "On" work as well; blanks are not trimmed, so "ON " is
        // rejected.
        std::string t = upper_name(v.str());
        if (t == "ON") nv = Value::logical(true);
        else if (t == "OFF") nv = Value::logical(false);
        else return false;
      } else {
        return false;
      }
      break;
    case SetKind::Numeric:
      if (!v.is_numeric()) return false;
      // Rebuilding as an integer drops the fraction, width and decimals: 2.9 is stored as 2.
      nv = Value::integer(v.as_int());
      break;
    case SetKind::Character:
      // The memo flag is cleared so that a setting taken from a memo reads back as type C. NIL
      // resets a character setting to empty text.
      if (v.is_string()) nv = v.with_memo(false);
      else if (v.is_nil()) nv = Value::string("");
      else return false;
      break;
  }
  values_[i] = nv;
  // Listeners run after the store, so one that reads the table sees the new value. They run in the
  // order they were added, and also when the new value equals the old one.
  for (auto& fn : listeners_[i]) fn(values_[i]);
  return true;
}

// Adding a listener does not call it with the current value; the caller must apply that itself.
// The setting number is not range-checked here, unlike in set.
void SetTable::on_change(Set s, std::function<void(const Value&)> fn) {
  listeners_[index(s)].push_back(std::move(fn));
}

}  // namespace kestrel

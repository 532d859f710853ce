// Browse and record forms. Search keys: procedure f04, GETIND, GETINDST and APPREC.
#include "common/procf04.h"

#include <algorithm>
#include <optional>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/tables.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"
#include "kestrel/term/keys.h"
#include "kestrel/ui/get.h"
#include "kestrel/ui/readmodal.h"

namespace lodka {

using namespace kestrel;

namespace {

// Searches a work area by a few typed keys and appends records when the key is missing. PROCF04
// parses a block into the engine arrays KVIR (seek expression per area), KOLK (key count per area)
// and MNF04, MKF04, MPF04 (caption, variable and field per key), so it has to run before a search
// in that area. GETIND asks for the keys in a form and seeks, while GETINDST seeks without a form
// and can append to a configured area. Both report through the variables RETCODE and PRPOS. APPREC
// runs GETIND as a duplicate check, then appends a record from the values GETIND left in MZF04.
constexpr std::string_view kModule = "procf04";
constexpr int kNoAppend = 99;
// Fixes the slot layout: area n owns slots (n-1)*4+1 to n*4 of the key arrays, so area 3 has slots
// 9 to 12. PROCF04 and keys_of must agree on it.
constexpr int kKeysPerArea = 4;

// The append settings: kept between procedures f04, none before the first names them.
struct AppendSettings final : Service {
  int area = kNoAppend;
  // Becomes RETCODE after a successful append in GETINDST; 1 also sends GETINDST back to the area
  // it searched.
  int result_code = 0;
  std::string first_field;  // expression for field 1 of the appended record
};

AppendSettings& append_settings() { return ctx().service<AppendSettings>(); }

// Lowers byte by byte in code page 866. The cast to unsigned char keeps Cyrillic bytes from
// turning negative where char is signed.
std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(cp866_lower(static_cast<unsigned char>(c)));
  return out;
}

// A key of the table: its slot's caption, variable and field expression.
struct Key {
  std::size_t slot = 0;
  std::string caption, variable, field;
};

// Returns a reference into the engine array, so assigning to the result changes the array itself.
// Indexes count from 1.
Value& table_elem(std::string_view name, std::size_t i) { return engine_elem(engine_var(name), i, name); }

// The keys of an area, in order; none when no procedure f04 described it.
std::vector<Key> keys_of(int area) {
  std::vector<Key> keys;
  if (area < 1) return keys;
  Array* counts = engine_var("KOLK").array_ptr();
  if (!counts || static_cast<std::size_t>(area) > counts->size()) return keys;
  const Value& count = counts->at1(static_cast<std::size_t>(area));
  // The clamp keeps a wrong count from running into the next area's slots; a count that is not a
  // number means no keys.
  int n = count.is_numeric() ? static_cast<int>(std::clamp<std::int64_t>(count.as_int(), 0, kKeysPerArea)) : 0;
  for (int k = 1; k <= n; ++k) {
    std::size_t slot = static_cast<std::size_t>((area - 1) * kKeysPerArea + k);
    Key key;
    key.slot = slot;
    key.caption = std::string(table_elem("MNF04", slot).str());
    key.variable = std::string(rtl::alltrim_view(table_elem("MKF04", slot).str()));
    key.field = std::string(rtl::alltrim_view(table_elem("MPF04", slot).str()));
    keys.push_back(std::move(key));
  }
  return keys;
}

// The seek expression of an area; a search on an area that no f04 described is an error.
std::string seek_text(int area) {
  Array* texts = engine_var("KVIR").array_ptr();
  const Value* v = texts && area >= 1 && static_cast<std::size_t>(area) <= texts->size()
                       ? &texts->at1(static_cast<std::size_t>(area))
                       : nullptr;
  // If the error handler lets the program go on, the empty text returned here makes seek_key
  // answer false, as if the key were absent.
  if (!v || !v->is_string() || rtl::alltrim_view(v->str()).empty()) {
    raise_substitutable({
        .gen_code = EG_ARG,
        .sub_code = 1,
        .description = "No search key for the work area",
        .operation = "KVIR",
        .args = {Value::integer(area)}});
    return {};
  }
  return std::string(v->str());
}

void set_var(std::string_view name, Value v) { ctx().memvars.assign(name, std::move(v)); }

// Loads the variables from the current record of the selected area. The seek expression and the
// form read them afterwards, so this must come before either.
void fill_key_variables(const std::vector<Key>& keys) {
  for (const Key& k : keys)
    if (!k.variable.empty()) set_var(k.variable, lang::evaluate(k.field));
}

rdd::Tables& tables() { return rdd::Tables::get(); }

// Seeks the area's key expression with soft seek; true when the key is there in a record
// other than `other_than` (0: any record), which a restore asks about its own key.
bool seek_key(int area, std::uint32_t other_than = 0) {
  std::string text = seek_text(area);
  rdd::WorkArea* a = tables().selected();
  if (text.empty() || !a) return false;
  Value key = lang::evaluate(text);
  if (!a->seek(key, true)) return false;
  if (other_than == 0 || a->recno() != other_than) return true;
  // The seek landed on the excluded record itself. Equal keys are neighbours in the order, so
  // looking at the next record is enough to find a second one. The comparison covers the length of
  // the sought key, so a partial key matches by its beginning.
  rdd::Order* order = a->controlling();
  const std::string sought = order->key_of(key);
  a->skip(1);
  return !a->eof() && order->current_key().compare(0, sought.size(), sought) == 0;
}

// A failed soft seek stops at the next higher key, or at end of file when there is none; that last
// case is moved to the last record so the caller stands on a real one.
void go_last_at_end() {
  if (rdd::WorkArea* a = tables().selected(); a && a->eof()) a->go_bottom();
}

// PRPOS depends on the caller: GETIND sets 1 for a form left with Esc, GETINDST sets 1 for a key
// that was found. RETCODE is 1 in both when the key was found.
void results(int retcode, int prpos) {
  set_var("RETCODE", Value::integer(retcode));
  set_var("PRPOS", Value::integer(prpos));
}

// Leaves an Esc in the keyboard buffer, so whatever reads keys next receives it after the search
// or append is over.
void stuff_esc() {
  const int esc = key::Esc;
  app_console().keyboard(std::span<const int>(&esc, 1));
}

// A value as the messages show it: trimmed, a number by its default text, a date by its text.
std::string shown_value(const Value& v) {
  return std::string(rtl::alltrim_view(v.is_string() ? std::string(v.str()) : rtl::value_text(v)));
}

int value_width(const Value& v) {
  if (v.is_date()) return 8;
  if (v.is_numeric()) return static_cast<int>(rtl::value_text(v).size());
  return static_cast<int>(v.is_string() ? v.str().size() : rtl::value_text(v).size());
}

// The GET of one key in the search box; false when it ended with Esc.
bool read_key(int row, int col, Value& value) {
  // The GET edits this shared copy through the block, which stores when called with a value and
  // returns the current one otherwise. The caller's value changes after a reading that did not end
  // with Esc.
  auto holder = std::make_shared<Value>(value);
  Value block = make_block([holder](std::span<const Value> a) -> Value {
    if (!a.empty() && !a[0].is_nil()) *holder = a[0];
    return *holder;
  });
  Value get = Value::object(ui::make_get(row, col, block, Value::string("Mkk"), Value::string("@K"),
                                         Value::string(colr(53) + "," + colr(53))));
  std::optional<SavedHotKey> minus;
  if (value.is_numeric()) {
    // No minus sign in a numeric key: the key after it is swallowed too.
    minus = save_hotkey('-');
    term::HotKey swallow;
    swallow.run = [](const term::HotKeyCall&) { app_console().inkey(term::kForever); };
    app_console().set_hotkey('-', std::move(swallow));
  }
  ui::read_modal(Value::array({get}));
  // Put back before the Esc test, so that both ways out restore the previous assignment of the
  // minus key.
  if (value.is_numeric()) restore_hotkey('-', minus);
  if (app_console().last_key() == key::Esc) return false;
  value = *holder;
  return true;
}

}  // namespace

void PROCF04() {
  FrameGuard frame("PROCF04", kModule);
  jump();
  const std::string first = block_line(1);
  AppendSettings& settings = append_settings();
  if (first.size() > 7) {
    // Characters 8 and 9 are the append area, the 10th is the result code and the rest is the
    // expression for field 1. With "051NAME" from the 8th character on, the area is 5, the code 1
    // and the expression NAME.
    settings.area = static_cast<int>(rtl::leading_number(first.substr(7, 2)));
    settings.result_code = static_cast<int>(rtl::leading_number(first.size() > 9 ? first.substr(9, 1) : std::string()));
    settings.first_field = first.size() > 10 ? first.substr(10) : std::string();
  } else {
    // The other two settings keep their old values, which does no harm because GETINDST looks at
    // the area first.
    settings.area = kNoAppend;
  }
  int area = 0;
  std::size_t slot = 0;
  const std::size_t lines = block_size();
  for (std::size_t n = 2; n <= lines; ++n) {
    frame.line(static_cast<int>(n));
    std::string line = block_line(n);
    if (line.empty()) continue;
    if (line[0] != '*') {
      area = static_cast<int>(rtl::leading_number(line.substr(0, 2)));
      table_elem("KVIR", static_cast<std::size_t>(area)) = Value::string(line.size() > 2 ? line.substr(2) : std::string());
      // Describing an area again drops its earlier keys: the count restarts at 0 and new keys
      // overwrite the slots from the area's first one.
      table_elem("KOLK", static_cast<std::size_t>(area)) = Value::integer(0);
      slot = static_cast<std::size_t>((area - 1) * kKeysPerArea + 1);
      continue;
    }
    Value& count = area >= 1 ? table_elem("KOLK", static_cast<std::size_t>(area)) : engine_var("KOLK");
    if (area < 1 || !count.is_numeric() || count.as_int() >= kKeysPerArea) {
      // A key before any area, or a fifth one: it would land in another area's slots.
      raise_substitutable({
          .gen_code = EG_LIMIT,
          .sub_code = 2,
          .description = area < 1 ? "Search key line before an area line" : "More than four search keys for an area",
          .operation = "PROCF04",
          .args = {Value::string(line)}});
      continue;
    }
    // The line "*Name/MNAME/NAME" gives caption Name, variable MNAME and field NAME. The split
    // stops at the second slash, so the field part may contain slashes of its own; missing parts
    // become empty strings.
    std::string_view body = std::string_view(line).substr(1);
    std::size_t a = body.find('/');
    std::size_t b = a == std::string_view::npos ? std::string_view::npos : body.find('/', a + 1);
    table_elem("MNF04", slot) = Value::string(body.substr(0, a));
    table_elem("MKF04", slot) = Value::string(a == std::string_view::npos ? std::string_view() : body.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
    table_elem("MPF04", slot) = Value::string(b == std::string_view::npos ? std::string_view() : body.substr(b + 1));
    ++slot;
    // Writes through the reference into KOLK, which makes the new key visible to keys_of.
    count = Value::integer(count.as_int() + 1);
  }
}

// Shows one GET per key of the current area, starting from the current record's values, then
// seeks. Leaves RETCODE/PRPOS as 1/0 when found, 0/0 when not found and 0/1 on Esc. An Esc is
// typed ahead on each way out, which a caller that goes on reading keys has to clear.
void GETIND(const Value& add_mode, const std::string& title) {
  FrameGuard frame("GETIND", kModule);
  ScreenState saved = save_screen_state();
  set_cursor_shape(1);
  KeyStackGuard hot_keys;
  // Comes after the guard has cleared the keys, so F10 leaves the form like Esc until the guard's
  // destructor brings the old assignments back.
  set_hotkey_stuff(key::F10, key::Esc);
  if (ctx().function_exists("READKILL")) {
    Value yes[1] = {Value::logical(true)};
    ctx().call("READKILL", std::span<Value>(yes, 1));
  }
  if (ctx().memvars.exists("GETLIST")) set_var("GETLIST", Value::array(std::vector<Value>{}));
  clear_typeahead();
  auto finish = [&] {
    stuff_esc();
    restore_screen_state(saved);
  };

  const int area = tables().current();
  std::vector<Key> keys = keys_of(area);
  fill_key_variables(keys);

  int caption_width = 0, width = 0;
  std::vector<Value> values;
  for (const Key& k : keys) {
    caption_width = std::max(caption_width, static_cast<int>(k.caption.size()));
    Value* v = ctx().memvars.find(k.variable);
    values.push_back(v ? *v : Value());
    width = std::max(width, value_width(values.back()));
  }
  const int count = static_cast<int>(keys.size());
  // The 4 spare columns are the left border, a blank on each side of the caption and a blank after
  // the value. A caption width of 10 and a value width of 8 give a box width of 22 and left 29:
  // captions start at column 31, values fill 42 to 49 and the right border is at 51.
  const int box_width = caption_width + width + 4;
  const int left = (80 - box_width) / 2;
  // Two keys give top 9 and bottom 14: title on row 10, rule on 11, keys on 12 and 13.
  const int top = (24 - (count + 4)) / 2;
  const int right = left + box_width;
  const int bottom = top + count + 3;
  eval_block(engine_var("BBOX"), {Value::integer(top), Value::integer(left), Value::integer(bottom), Value::integer(right),
                                  Value::integer(1), Value::integer(1), Value::integer(2), Value::integer(1)});
  const int inside = std::max(0, right - left - 1);
  write_text(top + 1, left + 1, rtl::pad_text(title, static_cast<std::size_t>(inside), ' ', rtl::PadSide::Center), colr(2));
  write_text(top + 2, left + 1, std::string(static_cast<std::size_t>(inside), '\xC4'), colr(2));

  for (int i = 0; i < count; ++i) {
    const Key& k = keys[static_cast<std::size_t>(i)];
    write_text(top + 3 + i, left + 2, k.caption, colr(2));
    Value& value = values[static_cast<std::size_t>(i)];
    if (!read_key(top + 3 + i, left + 3 + caption_width, value)) {
      results(0, 1);
      finish();
      return;
    }
    // The variable feeds the seek expression below, and MZF04 keeps the typed value for APPREC to
    // write into the new record.
    set_var(k.variable, value);
    table_elem("MZF04", k.slot) = value;
  }

  set_cursor_shape(0);
  if (seek_key(area)) {
    results(1, 0);
  } else {
    // APPREC passes true here, because for an append a missing key is the good case and needs no
    // message.
    if (rtl::is_empty(add_mode)) {
      AlertSpec a;
      a.lines = {"", std::string(" Отсутствует "_cp)};
      for (std::size_t i = 0; i < keys.size(); ++i)
        a.lines.push_back(lower_text(rtl::alltrim_view(keys[i].caption)) + std::string(" со значением "_cp) +
                          shown_value(values[i]));
      a.lines.emplace_back();
      a.buttons = {"  Ok  "};
      a.colors = Value::array({Value::integer(13), Value::integer(0), Value::integer(77)});
      a.three_d = true;
      CLALERT(a);
    }
    results(0, 0);
    go_last_at_end();
  }
  finish();
}

// Searches with the variables as they stand, or refreshed from the current record when
// `initialise` is true. `other_than` excludes one record from counting as a match. Soft seek stays
// switched on afterwards.
void GETINDST(bool initialise, std::uint32_t other_than) {
  FrameGuard frame("GETINDST", kModule);
  ctx().sets.set_logical(Set::SoftSeek, true);
  const int area = tables().current();
  if (initialise) fill_key_variables(keys_of(area));
  if (seek_key(area, other_than)) {
    results(1, 1);
    return;
  }
  AppendSettings& settings = append_settings();
  if (settings.area == kNoAppend) {
    set_var("RETCODE", Value::integer(0));
    go_last_at_end();
    set_var("PRPOS", Value::integer(0));
    return;
  }
  tables().select(settings.area);
  rdd::WorkArea* target = tables().selected();
  const std::uint32_t before = target ? target->record_count() : 0;
  // Cleared first, so that the test below sees the outcome of this append and not of an earlier
  // one.
  tables().net_error = false;
  ctx().call("DBAPPEND");
  target = tables().selected();
  // A new record must be numbered above the old count: with 10 records before, a current record of
  // 10 or less means nothing was added.
  if (tables().net_error || !target || target->recno() <= before) {
    // The append was refused: nothing is written and nothing is reported as added.
    tables().select(area);
    go_last_at_end();
    results(0, 0);
    return;
  }
  // Field positions count from 0 here, so this is the first field. The expression is evaluated
  // with the append area selected.
  target->put(0, lang::evaluate(settings.first_field));
  results(settings.result_code, 0);
  // Code 1 returns to the searched area and stops at the first record whose P_U is not 1, or at
  // end of file if all are marked. Without that field it stays on the first record. With any other
  // code the append area remains selected.
  if (settings.result_code == 1) {
    tables().select(area);
    rdd::WorkArea* a = tables().selected();
    if (!a) return;
    const int marker = a->field_index("P_U");
    for (a->go_top(); !a->eof() && marker >= 0; a->skip(1)) {
      const Value v = a->get(marker);
      if (!(v.is_numeric() && v.as_int() == 1)) break;
    }
  }
}

// Checks the keys for a duplicate when an order is active, asks for confirmation, then appends.
// `strict` refuses a duplicate outright; otherwise the user may add it anyway.
void APPREC(bool strict) {
  FrameGuard frame("APPREC", kModule);
  rdd::WorkArea* a = tables().selected();
  if (!a) return;
  const int area = tables().current();
  const std::uint32_t remembered = a->recno();
  const int cursor = app_console().cursor();
  set_cursor_shape(0);
  KeyStackGuard hot_keys;
  auto back_to_remembered = [&] {
    if (rdd::WorkArea* w = tables().selected()) w->go_to(remembered);
  };

  // The key check: IND_ORD, or the active order when the variable does not exist.
  bool check = false;
  if (Value* ind = ctx().memvars.find("IND_ORD")) {
    // Without an active order a seek is impossible, so a leftover IND_ORD is reset and the check
    // skipped.
    if (!rtl::is_empty(*ind) && a->controlling() == nullptr) *ind = Value::integer(0);
    check = !rtl::is_empty(*ind);
  } else {
    check = a->controlling() != nullptr;
  }

  std::vector<Key> keys = keys_of(area);
  if (check) {
    GETIND(Value::logical(true), std::string("Добавить:"_cp));
    // PRPOS confirms that Esc ended the form itself. No seek has moved the record yet, and the Esc
    // typed by GETIND stays in the buffer for the caller.
    if (app_console().last_key() == key::Esc && engine_var("PRPOS").as_int() == 1) {
      set_cursor_shape(cursor);
      return;
    }
    // Removes the Esc that GETIND typed ahead; otherwise the next dialog would read it and close
    // as refused.
    clear_typeahead();
    if (engine_var("RETCODE").as_int() == 1) {
      bool add = false;
      AlertSpec q;
      q.colors = Value::array({Value::integer(13), Value::integer(2), Value::integer(77)});
      q.three_d = true;
      if (strict) {
        q.lines = {std::string("ВНИМАНИЕ !"_cp), std::string(" Информация уже существует "_cp),
                   std::string("Добавление не допускается"_cp), " "};
        CLALERT(q);
        stuff_esc();
        app_console().inkey();
      } else {
        q.lines = {"", std::string(" Уже существует "_cp)};
        // The seek left the area on the existing record, so these are its stored values.
        for (const Key& k : keys)
          q.lines.push_back(lower_text(rtl::alltrim_view(k.caption)) + std::string(" со значением "_cp) +
                            shown_value(lang::evaluate(k.field)));
        q.lines.insert(q.lines.end(), {"", std::string(" Добавлять? "_cp), ""});
        q.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)};
        // Button 1 is "yes"; the second button and Esc (0) both count as no.
        add = CLALERT(q).as_int() == 1;
      }
      if (!add) {
        back_to_remembered();
        stuff_esc();
        set_cursor_shape(cursor);
        return;
      }
    }
  }

  AlertSpec confirm;
  confirm.lines = {std::string("Подтвердите добавление информации "_cp), ""};
  confirm.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)};
  confirm.colors = Value::array({Value::integer(2), Value::integer(53), Value::integer(83)});
  confirm.three_d = true;
  if (CLALERT(confirm).as_int() == 1) {
    // Waits while the table is busy, with the busy dialog through which the user can give up.
    if (ADD_REC(std::nullopt)) {
      rdd::WorkArea* w = tables().selected();
      if (check)
        for (const Key& k : keys) {
          // A key whose field text is an expression and not a plain field name has no index and is
          // not written.
          int index = w ? w->field_index(k.field) : -1;
          if (index >= 0) w->put(index, table_elem("MZF04", k.slot));
        }
      const Value* count = ctx().memvars.find("KNEKL_PLI");
      const Value* fields = ctx().memvars.find("NEKL_PLI");
      const Value* values = ctx().memvars.find("VYR_PLI");
      // Copies numbered variables into numbered fields: with the prefixes F and V and a count of
      // 2, V1 goes to F1 and V2 to F2. Pairs lacking the field or the variable are passed over.
      if (w && count && count->is_numeric() && fields && values)
        for (std::int64_t i = 1; i <= count->as_int(); ++i) {
          std::string n = std::to_string(i);
          int index = w->field_index(std::string(rtl::alltrim_view(fields->str())) + n);
          Value* v = ctx().memvars.find(std::string(rtl::alltrim_view(values->str())) + n);
          if (index >= 0 && v) w->put(index, *v);
        }
      if (w) w->commit();
    }
  } else {
    back_to_remembered();
  }
  set_cursor_shape(cursor);
  stuff_esc();
  // Reached after either answer to the confirmation, but not after the earlier returns.
  if (const Value* flag = ctx().memvars.find("FLG9"); flag && flag->is_numeric() && flag->as_int() == 1)
    set_var("FLGSG", Value::integer(1));
}

KESTREL_FUNCTION(PROCF04) {
  PROCF04();
  return {};
}

KESTREL_FUNCTION(GETIND) {
  // A missing first argument counts as empty, so the "not found" message is shown.
  GETIND(args[1], args[2].is_string() ? std::string(args[2].str()) : std::string("Поиск:"_cp));
  return {};
}

KESTREL_FUNCTION(GETINDST) {
  GETINDST(args.count() >= 1);
  return {};
}

KESTREL_FUNCTION(APPREC) {
  // The number of arguments decides, not their value: passing false also makes the call strict.
  APPREC(args.count() >= 1);
  return {};
}

}  // namespace lodka

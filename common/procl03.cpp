// Batch data procedures: procedure l03, purge and pack; marking and restoring records.
#include "common/procl03.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/procf04.h"
#include "common/scrio.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/convert.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/term/keys.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "procl03";

rdd::Tables& tables() { return rdd::Tables::get(); }

ScanSpec window(long total, std::string title) {
  ScanSpec s;
  s.total = total;
  s.title = std::move(title);
  return s;
}

ScanSpec reorganisation(long total) { return window(total, std::string(" Реорганизация информации "_cp)); }

void select_area(Value area) { ctx().call("DBSELECTAREA", std::span<Value>(&area, 1)); }

// Selects the area a value names (NIL: stays) and gives the caller's selection back at the
// end, a BREAK or an error included.
class AreaGiven {
 public:
  explicit AreaGiven(const Value& area) : previous_(tables().current()) {
    if (!area.is_nil()) select_area(area);
  }
  ~AreaGiven() { tables().select(previous_); }
  AreaGiven(const AreaGiven&) = delete;
  AreaGiven& operator=(const AreaGiven&) = delete;

 private:
  int previous_;
};

// The test "P_U is 1" over a record's bytes; none when the table has no numeric P_U.
rdd::WorkArea::RecordDrop marked_in_use(const rdd::WorkArea& area) {
  const int index = area.field_index("P_U");
  if (index < 0) return {};
  const rdd::Field& f = area.fields()[static_cast<std::size_t>(index)];
  if (f.type != 'N' && f.type != 'F') return {};
  return [offset = f.offset, length = f.length](std::string_view record) {
    const rdd::NumericText n = rdd::decode_numeric(record.substr(offset, length));
    return !n.empty && n.valid && n.d == 1.0;
  };
}

bool has_memo(const rdd::WorkArea& area) {
  for (const rdd::Field& f : area.fields())
    if (f.type == 'M') return true;
  return false;
}

// One PACK of the area with its errors through the error handler (a shared table among them).
void pack_area(rdd::WorkArea& area, bool compact_memo, const rdd::WorkArea::RecordDrop& drop) {
  const int order = area.order_number();
  rdd::run_guarded("PACK", [&] {
    area.set_order(0);
    area.pack(compact_memo, drop);
    return true;
  });
  area.set_order(order);
  area.go_top();
}

// PROCL03's display mode: the last character of line 1 when it is longer than 7.
char display_mode(const std::string& first) { return first.size() > 7 ? first.back() : '0'; }

}  // namespace

void PROCL03() {
  FrameGuard frame("PROCL03", kModule);
  jump();
  const char mode = display_mode(block_line(1));
  if (mode == '0') fill_rect(0, 0, max_row(), max_col(), colr(1));
  Value progress;
  if (mode != '1')
    progress = SCAN(reorganisation(static_cast<long>(block_size() > 0 ? block_size() - 1 : 0)));
  for (std::size_t i = 2; i <= block_size(); ++i) {
    frame.line(static_cast<int>(i));
    const Value which = fmacro(Value::string(std::string(rtl::alltrim_view(block_line(i)))));
    if (!which.is_nil()) select_area(which);
    if (rdd::WorkArea* area = tables().selected(); area && !which.is_nil()) {
      // The purge rides on the pack: the records with P_U 1 are left out of the new table
      // instead of being marked first, so that a kill leaves each of them as it was.
      pack_area(*area, has_memo(*area), marked_in_use(*area));
    }
    if (progress.is_array()) SCANIR(progress);
  }
}

bool F_PACK(const Value& area_arg, bool progress, bool purge) {
  FrameGuard frame("F_PACK", kModule);
  const ScreenState screen = save_screen_state();
  AreaGiven given(area_arg);
  rdd::WorkArea* area = tables().selected();
  if (!area) return true;
  rdd::WorkArea::RecordDrop drop;
  if (purge) {
    drop = marked_in_use(*area);
    if (drop && progress) {
      // Counts the purged records as the pack passes them.
      const Value marked = SCAN(reorganisation(static_cast<long>(area->record_count())));
      drop = [test = drop, marked](std::string_view record) {
        if (!test(record)) return false;
        SCANIR(marked);
        return true;
      };
    }
  }
  // The window of the pack itself comes after the purge's window has counted, as it would
  // after a purge run of its own.
  Value bar;
  const bool counted = purge && progress && drop;
  if (progress && !counted) bar = SCAN(reorganisation(1));
  pack_area(*area, false, drop);
  if (progress) {
    if (counted) bar = SCAN(reorganisation(1));
    SCANIR(bar);
    restore_screen_state(screen);
  }
  return true;
}

void PACK_DBT(const Value& area_arg) {
  FrameGuard frame("PACK_DBT", kModule);
  AreaGiven given(area_arg);
  if (rdd::WorkArea* area = tables().selected()) pack_area(*area, true, {});
}

void FZAP(const Value& area_arg, bool progress) {
  FrameGuard frame("FZAP", kModule);
  const int previous = tables().current();
  if (!area_arg.is_nil()) select_area(area_arg);
  rdd::WorkArea* area = tables().selected();
  Value bar;
  if (progress)
    bar = SCAN(window(0, std::string("Очищается база "_cp) + (area ? area->alias() : std::string())));
  if (area) rdd::run_guarded("ZAP", [&] { return area->zap(), true; });
  if (progress) SCANIR(bar);
  if (!area_arg.is_nil()) tables().select(previous);
}

void DELPACK(bool strict) {
  FrameGuard frame("DELPACK", kModule);
  rdd::WorkArea* area = tables().selected();
  if (!area) return;
  PrivateScope privates;
  const std::uint32_t remembered = area->recno();
  const Value area_number = Value::integer(area->number());
  AlertSpec ask;
  ask.lines = {std::string(" Удалить информацию ? "_cp), ""};
  ask.buttons = {std::string("  Да  "_cp), std::string("  Нет  "_cp)};
  ask.colors = Value::array({Value::integer(2), Value::integer(53), Value::integer(83)});
  ask.three_d = true;

  KeyStackGuard hot_keys;
  ctx().sets.set_logical(Set::SoftSeek, true);
  cget();
  rdd::Order* order = area->controlling();
  const Value key = order ? lang::evaluate(order->key_text()) : Value();

  const int marker = area->field_index("P_U");
  const int status = area->field_index("STATUS");
  const Value mark = marker >= 0 ? area->get(marker) : Value();
  const bool restoring = mark.is_numeric() && mark.as_double() == 1.0;
  if (restoring) {
    ask.lines = {std::string(" Восстановить информацию ?"_cp), ""};
    Value* ind = ctx().memvars.find("IND_ORD");
    if (!ind) {
      ctx().memvars.declare_private("IND_ORD");
      ctx().memvars.assign("IND_ORD", Value::integer(area->order_number()));
      ind = ctx().memvars.find("IND_ORD");
    }
    if (!rtl::is_empty(*ind) && !order) *ind = Value::integer(0);
    if (!rtl::is_empty(*ind)) {
      // The record itself carries the key: only another record makes a duplicate.
      GETINDST(true, remembered);
      if (rdd::WorkArea* a = tables().selected()) a->go_to(remembered);
      if (engine_var("RETCODE").as_int() == 1) {
        const Value warning = Value::array({Value::integer(13), Value::integer(2), Value::integer(77)});
        if (strict) {
          AlertSpec refuse;
          refuse.lines = {std::string("ВНИМАНИЕ !"_cp), std::string(" Информация уже существует "_cp),
                          std::string("Восстановление не допускается"_cp), " "};
          refuse.colors = warning;
          refuse.three_d = true;
          CLALERT(refuse);
          return;
        }
        ask.lines = {std::string("ВНИМАНИЕ !"_cp), std::string(" Информация уже существует "_cp),
                     std::string("Восстановить ?"_cp), ""};
        ask.colors = warning;
      }
    }
  }

  const Value esc = Value::integer(key::Esc);
  if (CLALERT(ask).as_int() != 1) {
    keyb(esc, false);
    return;
  }
  if (!R_LOCK(area_number, 0.0)) return;  // held elsewhere: left as it is, without a word
  if (restoring) {
    if (status >= 0) rdd::guarded_put(*area, status, Value::string(""));
    rdd::guarded_put(*area, marker, Value::integer(0));
    UN_LOCK(area_number);
    keyb(esc, false);
    return;
  }
  if (status >= 0) rdd::guarded_put(*area, status, Value::string(std::string("Удалено"_cp)));
  if (marker >= 0) rdd::guarded_put(*area, marker, Value::integer(1));
  if (order)
    area->seek(key, true);
  else
    area->go_to(remembered);
  if (area->eof()) area->skip(-1);
  UN_LOCK(area_number);
}

KESTREL_FUNCTION(PROCL03) {
  PROCL03();
  return {};
}

KESTREL_FUNCTION(F_PACK) { return Value::logical(F_PACK(args[1], !args[2].is_nil(), !args[3].is_nil())); }

KESTREL_FUNCTION(PACK_DBT) {
  PACK_DBT(args[1]);
  return {};
}

KESTREL_FUNCTION(FZAP) {
  FZAP(args[1], !args[2].is_nil());
  return {};
}

KESTREL_FUNCTION(DELPACK) {
  DELPACK(args.count() >= 1 && !args[1].is_nil());
  return {};
}

}  // namespace lodka

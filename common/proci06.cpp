// Batch data procedures: procedure i06, fixed-position text import.
#include "common/proci06.h"

#ifndef LODKA16

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/net.h"
#include "common/obr.h"
#include "common/procn01.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/lang/lang.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rdd/rdd.h"
#include "kestrel/rtl/number.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "proci06";


// The numeric value of a fixed-position piece of a line ("" when the line is shorter).
long number_at(const std::string& line, std::size_t from, std::size_t count) {
  if (from >= line.size()) return 0;
  return static_cast<long>(call("VAL", {Value::string(line.substr(from, count))}).as_int());
}

struct FieldLine {
  long start = 0;
  long length = 0;
  std::string name;
  int field = -1;  // 0-based; -1 when the table has no such field
  char type = 'C';
  Value transform;  // a block over per_buf, or NIL
};

// The piece converted by the field's type. Logical fields take T/Y as true (xBase's own
// reading of a logical's text) rather than a date, which no logical field can hold.
Value converted(const Value& piece, char type) {
  switch (type) {
    case 'C':
    case 'M':
      return piece;
    case 'N':
      return piece.is_string() ? rtl::val(piece.str()) : call("VAL", {piece});
    case 'L':
      if (piece.is_string()) {
        std::string_view t = rtl::alltrim_view(piece.str());
        return Value::logical(!t.empty() && std::strchr("TtYy", t[0]) != nullptr);
      }
      return piece;
    default:
      return call("CTOD", {piece});
  }
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Past the line end at `at`: CR LF as one, a lone LF or CR as one.
std::size_t past_line_end(std::string_view data, std::size_t at) {
  return at + (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n' ? 2 : 1);
}

std::string whole_file(int handle) {
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const std::int64_t got = os::low_files().read(handle, buf, sizeof buf);
    if (got <= 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  return data;
}

void open_failed_message(const std::string& name) {
  AlertSpec s;
  s.lines = {"", std::string("Ошибка открытия файла "_cp) + std::string(rtl::alltrim_view(name)),
             file_error_text(os::low_files().error()), ""};
  s.colors = Value::array({Value::integer(13), Value::integer(77)});
  s.three_d = true;
  CLALERT(s);
}

}  // namespace

void PROCI06() {
  FrameGuard frame("PROCI06", kModule);
  const int caller_area = rdd::Tables::get().current();
  koder() = Value::integer(0);
  jump();
  const std::string first = block_line(1);
  const std::string second = block_line(2);
  frame.line(2);
  call("DBSELECTAREA", {Value::integer(number_at(second, 0, 2))});
  rdd::WorkArea* area = rdd::Tables::get().selected();
  if (area) area->go_bottom();
  const long length = number_at(second, 2, 3);
  std::string name = second.size() > 5 ? second.substr(5) : std::string();
  if (!name.empty() && name[0] == '&') {
    Value v = fmacro(Value::string(rtl::without_ampersands(name.substr(1))));
    name = v.is_string() ? std::string(v.str()) : std::string();
  }
  std::string condition = first.size() > 7 ? first.substr(7) : std::string();
  // No condition skips nothing: the line need not become a value for it.
  const bool conditional = !rtl::alltrim_view(condition).empty();
  const Value skip = conditional ? lang::compile_block("{|buf_txt| " + condition + "}") : Value();

  std::vector<FieldLine> fields;
  for (std::size_t i = 3; i <= block_size(); ++i) {
    frame.line(static_cast<int>(i));
    const std::string line = block_line(i);
    if (!line.empty() && line[0] == '*') {
      if (!fields.empty()) fields.back().transform = lang::compile_block("{|per_buf| " + line.substr(1) + "}");
      continue;
    }
    FieldLine f;
    f.start = number_at(line, 0, 3);
    f.length = number_at(line, 3, 3);
    f.name = std::string(rtl::alltrim_view(line.size() > 6 ? std::string_view(line).substr(6) : std::string_view()));
    if (area) f.field = area->field_index(f.name);
    if (f.field >= 0) f.type = area->fields()[static_cast<std::size_t>(f.field)].type;
    fields.push_back(std::move(f));
  }

  const int handle = os::low_files().open(std::string(rtl::alltrim_view(name)), 0);
  if (handle < 0) {
    open_failed_message(name);
    call("DBSELECTAREA", {Value::integer(caller_area)});
    koder() = Value::integer(99);
    return;
  }
  const std::string data = whole_file(handle);
  os::low_files().close(handle);
  const std::string_view text(data);

  ScanSpec spec;
  spec.total = 0;
  spec.title = std::string("Формирование базы данных"_cp);
  const Value progress = SCAN(spec);

  // A file with any line end is read line by line; one without is cut into L characters.
  const bool by_lines = text.find_first_of("\r\n") != std::string_view::npos;
  const std::size_t width = static_cast<std::size_t>(std::max(length, 0L));
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t window = std::min(width, text.size() - pos);
    std::size_t end = pos;
    while (end < pos + window && !is_line_end(text[end])) ++end;
    std::size_t next = end;
    if (end < text.size() && is_line_end(text[end])) {
      next = past_line_end(text, end);
    } else if (by_lines) {
      // The rest of a line longer than L belongs to no field: the next record is the next line.
      std::size_t eol = end;
      while (eol < text.size() && !is_line_end(text[eol])) ++eol;
      next = eol < text.size() ? past_line_end(text, eol) : text.size();
    }
    if (next == pos) break;  // L of 0 in a file without line ends: nothing to read
    const std::string_view record = text.substr(pos, end - pos);
    if (!conditional || !eval_block(skip, {Value::string(record)}).as_bool()) {
      ADD_REC(std::nullopt);
      for (const FieldLine& f : fields) {
        const std::size_t from = static_cast<std::size_t>(std::max(f.start, 1L) - 1);
        Value piece = Value::string(from < record.size()
                                        ? record.substr(from, static_cast<std::size_t>(std::max(f.length, 0L)))
                                        : std::string_view());
        if (!f.transform.is_nil()) piece = eval_block(f.transform, {piece});
        if (f.field < 0) {
          rdd::raise_no_area_or_field(area, 0, f.name);
          continue;
        }
        if (rdd::WorkArea* a = rdd::Tables::get().selected()) rdd::guarded_put(*a, f.field, converted(piece, f.type));
      }
    }
    SCANIR(progress);
    pos = next;
  }
  if (area) UN_LOCK(Value::integer(area->number()));
  call("DBSELECTAREA", {Value::integer(caller_area)});
}

KESTREL_FUNCTION(PROCI06) {
  PROCI06();
  return {};
}

}  // namespace lodka

#endif  // LODKA16

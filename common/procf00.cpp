// Batch data procedures: procedure f00, opening work areas.
#include "common/procf00.h"

#include <string>
#include <string_view>

#include "common/engine.h"
#include "common/net.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/rdd/rdd.h"

namespace lodka {

using namespace kestrel;

namespace {

constexpr std::string_view kModule = "procf00";

// The open-mode digit of line 1; a line of any other length than 8 has none.
int open_mode(std::string_view first_line) {
  if (first_line.size() != 8) return 0;
  const char c = first_line[7];
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

// The logical name of element 2: as written, or the value of the expression after "&".
Value directory_name(const std::vector<std::string>& elements) {
  if (elements.size() < 2) return Value::string("");
  const std::string& e = elements[1];
  if (e.empty() || e[0] != '&') return Value::string(e);
  std::string text;
  for (char c : e)
    if (c != '&') text += c;
  Value v = fmacro(Value::string(text));
  return v.is_string() ? v : Value::string("");
}

bool area_in_use() { return rdd::Tables::get().selected() != nullptr; }


// A line whose first two characters are not the digits of an area would reopen some other
// area: it is reported and left out.
void bad_area_line(const std::string& line, std::int64_t position) {
  ErrorInfo e{
      .gen_code = EG_ARG,
      .sub_code = 3002,
      .description = std::string("Строка "_cp) + std::to_string(position) + std::string(" блока f00 не начинается с номера рабочей области"_cp),
      .operation = "PROCF00",
      .args = {Value::string(line)},
      .can_default = true
  };
  launch_error(make_error(e));
}

void prepare_area(const std::string& line, int mode) {
  call("DBSELECTAREA", {Value::integer((line[0] - '0') * 10 + (line[1] - '0'))});
  call("DBCLOSEAREA");
  if (line.size() <= 2) return;
  const std::vector<std::string> elements = ctoa(line, ";");
  const std::string spec = elements[0].substr(2);
  const bool empty = parse_open_spec(spec).empty_marked;
  NET_USE(Value::string(spec), Value::integer(empty ? 1 : mode), directory_name(elements));
  if (!area_in_use()) return;  // the opening failed and the error handler has said so
  if (empty) call("__DBZAP");
  call("DBGOTOP");
}

}  // namespace

void PROCF00() {
  FrameGuard frame("PROCF00", kModule);
  jump();
  const std::int64_t first = step(kStepFirstLine).as_int();
  const std::int64_t count = step(kStepLineCount).as_int();
  const int mode = open_mode(step_line(static_cast<std::size_t>(first)).str());
  for (std::int64_t i = 2; i <= count; ++i) {
    frame.line(static_cast<int>(i));
    const std::string line(step_line(static_cast<std::size_t>(first + i - 1)).str());
    if (line.empty()) continue;
    if (line.size() < 2 || line[0] < '0' || line[0] > '9' || line[1] < '0' || line[1] > '9') {
      bad_area_line(line, i);
      continue;
    }
    prepare_area(line, mode);
  }
}

KESTREL_FUNCTION(PROCF00) {
  PROCF00();
  return {};
}

}  // namespace lodka

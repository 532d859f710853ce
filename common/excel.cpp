// Utilities: opening a file in the spreadsheet program.
#include "common/excel.h"

#ifndef LODKA16

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/obr.h"
#include "kestrel/core/core.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/os/process.h"
#include "kestrel/rtl/misc.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Hands a file to the spreadsheet program by running an embedded Python helper as a child process
// and judging the result by its exit code. EXCELOPEN turns the DOS name into an absolute name for
// the user and a host path for the helper, and calc_settings gathers the environment's choices.
// ask_bridge then runs the helper, which writes its answer to a temporary file. Exit code 0 ends
// quietly, while other results show a message and leave a trace record.
constexpr std::string_view kModule = "excel";
constexpr std::string_view kBridgeSubsystem = "UNO";
// These differ from the helper's exit codes: exit 3 is recorded as 2, and exit 2 or a helper that
// gave no usable answer as 1.
constexpr int kNotReachable = 1, kCallFailed = 2;  // sub-codes of the trace records
// The helper tries the pipe every 0.25 seconds, so 60 allows at most about 240 attempts. An
// instance that already listens is attached at once without this wait.
constexpr int kStartSeconds = 60;                  // how long a starting instance may take

// The helper speaks to the spreadsheet program through the UNO bridge. Arguments: pipe name,
// seconds to wait for a starting instance, "1" for an instance without windows, the host
// path of the file ("" to reach the program only), then the program and its options. It
// answers one line "answer<TAB>operation<TAB>text" and exits 0 (done), 2 (the program
// could not be reached or started) or 3 (a call on the file failed).
constexpr std::string_view kHelper = R"PY(
import os, subprocess, sys, time
def answer(code, operation, text):
    sys.stdout.write("%d\t%s\t%s\n" % (code, operation, " ".join(str(text).split())))
    sys.stdout.flush()
    # Straight out: the bridge can crash the interpreter while it tears itself down, which
    # would turn a done call into a failed one.
    os._exit(code)
def text_of(e):
    return getattr(e, "Message", "") or str(e) or type(e).__name__
try:
    import uno
    from com.sun.star.beans import PropertyValue
except Exception as e:
    answer(2, "bridge", text_of(e))
pipe, wait, windowless, path, program = sys.argv[1], float(sys.argv[2]), sys.argv[3] == "1", sys.argv[4], sys.argv[5:]
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
def attach():
    try:
        return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    except Exception:
        return None
ctx = attach()
if ctx is None:
    # A program already running takes the pipe over from the one started here.
    try:
        subprocess.Popen(program + ["--accept=pipe,name=%s;urp;" % pipe, "--norestore", "--nologo", "--nodefault"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    except OSError as e:
        answer(2, "start", e.strerror or text_of(e))
    deadline = time.monotonic() + wait
    while ctx is None and time.monotonic() < deadline:
        time.sleep(0.25)
        ctx = attach()
    if ctx is None:
        answer(2, "start", "no answer on the pipe " + pipe)
try:
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
except Exception as e:
    answer(2, "attach", text_of(e))
if not path:
    answer(0, "attach", "")
def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p
step = "open"
try:
    props = [prop("Hidden", windowless)]
    if path.lower().endswith(".csv"):
        props += [prop("FilterName", "Text - txt - csv (StarCalc)"), prop("FilterOptions", "44,34,30,1")]
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, tuple(props))
    if doc is None:
        answer(3, step, "the file was not opened")
    if not windowless:
        frame = doc.getCurrentController().getFrame()
        window = frame.getContainerWindow()
        step = "show"
        window.setVisible(True)
        step = "restore"
        for f in (desktop.getCurrentFrame(), frame):
            w = f.getContainerWindow() if f is not None else None
            if w is not None and getattr(w, "IsMinimized", False):
                w.IsMinimized = False
        step = "activate"
        window.toFront()
        window.setFocus()
        frame.activate()
except Exception as e:
    answer(3, step, text_of(e))
answer(0, step, doc.getURL())
)PY";

// program[0] is the executable and the rest are its options, passed on as separate arguments
// without a shell. windowless is derived from those options.
struct CalcSettings {
  std::string python;
  std::vector<std::string> program;
  std::string pipe;
  bool windowless = false;
};

// A variable that is set but empty counts as unset, so the default applies to it too.
std::string env_or(const char* name, std::string otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : otherwise;
}

// With LODKA_CALC set to "soffice; --headless", the parts are trimmed to "soffice" and
// "--headless", program holds both, and windowless becomes true. Blank parts, such as one after a
// trailing ";", are dropped.
CalcSettings calc_settings() {
  CalcSettings s;
  s.python = env_or("LODKA_CALC_PYTHON", "/usr/bin/python3");
  for (std::string_view part : rtl::split_text(env_or("LODKA_CALC", "soffice"), ";")) {
    std::string item(rtl::trim_view(part));
    if (item.empty()) continue;
    // The option also stays in program: the flag makes the helper open the file hidden and skip
    // the window steps, while the option itself must reach an instance being started.
    if (item == "--headless") s.windowless = true;
    s.program.push_back(item);
  }
  // Only a bare name is looked up; one with a slash is used as given. If the search finds nothing,
  // the bare name stays and a failed start is reported by the helper.
  if (!s.program.empty() && s.program[0].find('/') == std::string::npos) {
    std::string found = os::find_on_host_path(s.program[0]);
    if (!found.empty()) s.program[0] = found;
  }
  // The user id keeps the instances of different users apart: user 1000 gets "lodka_calc_1000".
  s.pipe = env_or("LODKA_CALC_PIPE", "lodka_calc_" + std::to_string(::getuid()));
  return s;
}

// The default code 2 means "not reachable", so each early return of ask_bridge reports that
// without setting the code.
struct BridgeAnswer {
  int code = 2;
  std::string operation, text;  // CP866
};

// The helper run through the process layer; its answer read from a file of its own.
BridgeAnswer ask_bridge(const CalcSettings& s, const std::string& host_path) {
  BridgeAnswer a;
  a.operation = "bridge";
  std::string out_name = (std::filesystem::temp_directory_path() / "lodka-calc-XXXXXX").string();
  std::vector<char> tmpl(out_name.begin(), out_name.end());
  tmpl.push_back('\0');
  // mkstemp replaces the XXXXXX in place, hence the writable, zero-terminated copy. It also
  // creates the file, and the descriptor can be closed because the child is given the file by
  // name.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    a.text = "no file for the answer";
    return a;
  }
  ::close(fd);
  out_name = tmpl.data();
  os::ChildSpec child;
  child.program = s.python;
  // The order is fixed by the helper's sys.argv: with -c, element 0 is "-c", the pipe is 1, the
  // wait 2, the windowless flag 3 and the path 4. The program and its options must come last, as
  // the helper takes everything from element 5.
  child.args = {"-c", std::string(kHelper), s.pipe, std::to_string(kStartSeconds), s.windowless ? "1" : "0", host_path};
  child.args.insert(child.args.end(), s.program.begin(), s.program.end());
  child.input.kind = os::StreamTarget::null_device;
  child.output.kind = os::StreamTarget::file;
  child.output.host_path = out_name;
  child.error.kind = os::StreamTarget::null_device;
  const os::ChildOutcome run = os::run_child(child);
  std::ifstream in(out_name, std::ios::binary);
  std::string line;
  std::getline(in, line);
  in.close();
  // Removed before the outcome is examined, so none of the returns below leaves the file behind.
  std::filesystem::remove(out_name);
  if (!run.started()) {
    a.text = "the bridge's Python could not be started: " + s.python;
    return a;
  }
  std::vector<std::string> f = rtl::split_text(line, "\t");
  // A full answer such as "3<TAB>open<TAB>reason" gives three fields. The helper collapses white
  // space in the text to single blanks, so a tab or line break there cannot disturb the split. A
  // helper that dies early leaves an empty line and ends here.
  if (f.size() < 3) {
    a.text = "the bridge gave no answer (exit code " + std::to_string(run.exit_code) + ")";
    return a;
  }
  // The process's exit code decides, not the number in the first field.
  a.code = run.exit_code;
  a.operation = f[1];
  a.text = utf8_to_cp866(f[2]);
  return a;
}

void message(std::vector<std::string> lines) {
  AlertSpec box;
  box.lines = std::move(lines);
  box.buttons = {std::string("  Ok  "_cp)};
  box.colors = Value::array({Value::integer(13), Value::integer(13), Value::integer(77)});
  CLALERT(box);
}

// The trace record's error part: subsystem, general code, sub-code, operation, description
// and the arguments.
std::vector<Value> error_fields(int sub_code, const BridgeAnswer& a, const std::string& file) {
  return {Value::string(kBridgeSubsystem), Value::integer(0), Value::integer(sub_code), Value::string(a.operation),
          Value::string(a.text), Value::array({Value::string(file)})};
}

}  // namespace

bool EXCELOPEN(std::string_view file_name) {
  FrameGuard frame("EXCELOPEN", kModule);
  // Stays empty on success; emplace switches tracing on only once a record is to be written.
  std::optional<rtl::TraceOn> trace;  // the former setting comes back on the way out
  const std::string trimmed(rtl::alltrim_view(file_name));
  std::string absolute = trimmed.empty() ? std::string() : os::file_service().names.full_name(trimmed);
  if (absolute.empty()) absolute = trimmed;
  std::string host;
  if (!absolute.empty()) {
    const os::DosNames& names = os::file_service().names;
    // An existing file is looked up first. For a missing one a host name is still formed, so that
    // the helper attempts the open and the failure comes back as code 3.
    os::HostName h = names.existing(absolute);
    if (!h) h = names.for_create(absolute);
    host = h ? h.path : cp866_to_utf8(absolute);
  }
  const CalcSettings settings = calc_settings();
  const BridgeAnswer a = ask_bridge(settings, host);
  if (a.code == 0) return true;
  trace.emplace();
  if (a.code == 3) {
    message({std::string("Ошибка открытия в Excel файла :"_cp), absolute, ""});
    std::vector<Value> record = {Value::string("Ошибка открытия в Excel файла"_cp), Value::string(absolute)};
    // Adds six values to the two above, making a record of eight.
    for (Value& v : error_fields(kCallFailed, a, absolute)) record.push_back(std::move(v));
    rtl::trace_record(record);
    return true;
  }
  message({std::string("Excel не доступен !"_cp), ""});
  // Here the second value is the reason, not the file name; the name still appears in the argument
  // array at the record's end.
  std::vector<Value> record = {Value::string("Excel не доступен !"_cp), Value::string(a.text)};
  for (Value& v : error_fields(kNotReachable, a, absolute)) record.push_back(std::move(v));
  rtl::trace_record(record);
  return false;
}

KESTREL_FUNCTION(EXCELOPEN) { return Value::logical(EXCELOPEN(args.text_or(1))); }

}  // namespace lodka

#endif  // LODKA16

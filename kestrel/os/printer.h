// The printer device: where printer output goes, and how positioned output becomes bytes.
//
// What it promises to the ones above:
//  - targets by name: "LPT1"-"LPT3" and "PRN" (a ":" after them allowed) map through the
//    printer setting to a device file or a print queue; a name the setting lists besides them
//    (a Windows printer name) stands for its queue, and so does the name of a queue the print
//    service has; any other name is a DOS file name, created empty (or appended to) and
//    receiving exactly the bytes written, nothing added;
//  - the empty name closes the target; a queue's output is collected and handed over as one
//    raw job when the target is switched away (to the print service, kestrel/os/printqueue.h;
//    a job it does not accept, or one with no submitter, waits in pending_jobs());
//  - readiness: a queue is ready when the print service takes and prints its jobs now, a
//    device when it can be opened for writing, a file always;
//  - positioned output: moving down writes CR LF per row, columns are reached with blanks,
//    moving left within a row writes CR, moving to an earlier row writes form feed and CR and
//    starts again at row 0; text advances the column; raw output (console copies) keeps the
//    row and column in step with the CR, LF and FF it holds;
//  - a file target's bytes are written in blocks and all of them by the time the target is
//    switched away; a device gets each piece as it comes, so that it prints at once;
//  - failures are DOS codes (the file cannot be created, the device cannot be opened).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/core/context.h"
#include "kestrel/os/dosname.h"

namespace kestrel::os {

// KESTREL_PRINTERS: "LPT1=/dev/usb/lp0;LPT2=queue:office;Kyocera FS-1020=queue:kyocera".
// A target "queue:NAME" is a print queue ("queue:" alone is the default queue); any other
// target is a device file. Without an entry, LPT1-LPT3 and PRN are the default queue.
struct PrinterSettings {
  std::map<std::string, std::string> targets;  // upper-case name -> target
  static PrinterSettings from_environment();
  static PrinterSettings parse(std::string_view setting);
};

struct PrintJob {
  std::string queue;  // "" = the default queue
  std::string bytes;
};

class PrinterDevice {
 public:
  enum class Kind { none, file, device, queue };

  explicit PrinterDevice(PrinterSettings settings = PrinterSettings::from_environment());
  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  // Switches the target (the old one is closed or its job submitted). 0 or the DOS code; after
  // a failure there is no target.
  int set_target(const DosNames& names, std::string_view name, bool append = false);
  const std::string& target() const { return name_; }
  Kind kind() const { return kind_; }
  // The name of the printer a user would pick first: the print service's default queue, else
  // the first name of the setting that is not a port, else "LPT1".
  std::string default_printer() const;
  // Whether output can go to the target now.
  bool ready() const;
  // Whether output could go to the target of that name now, without switching to it.
  bool ready(const DosNames& names, std::string_view name) const;

  void write(std::string_view bytes);     // raw: the position follows CR, LF and FF in it
  void move_to(int row, int col);         // positioned output
  void text(std::string_view bytes);      // at the position; the column advances
  int row() const { return row_; }
  int col() const { return col_; }
  void set_position(int row, int col) { row_ = row, col_ = col; }  // SETPRC

  std::function<int(const PrintJob&)> submit;  // the print service; 0 = accepted
  std::vector<PrintJob>& pending_jobs() { return pending_; }

 private:
  // Where a name leads: the kind, and the queue's name or the device's or file's host path.
  struct Resolved {
    Kind kind = Kind::none;
    std::string where;
    int error = 0;
  };
  Resolved resolve(const DosNames& names, std::string_view name) const;
  void put(std::string_view bytes);
  void write_out(std::string_view bytes);
  void close();

  PrinterSettings settings_;
  std::string name_;
  Kind kind_ = Kind::none;
  int fd_ = -1;
  std::string queue_, job_;
  std::string file_block_;  // a file target's bytes not yet written
  std::vector<PrintJob> pending_;
  int row_ = 0, col_ = 0;
};

struct PrinterService final : Service {
  PrinterDevice device;
};
inline PrinterDevice& printer(Context& c = ctx()) { return c.service<PrinterService>().device; }

}  // namespace kestrel::os

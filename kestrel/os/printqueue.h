// Print queues of the system's print service (CUPS): the default queue, whether a queue takes
// jobs now, and a raw job handed over whole.
//
// What it promises to the ones above:
//  - the server is the one the print service's own programs use (CUPS_SERVER, client.conf,
//    else the local scheduler), looked up again at every call, each call on a connection of
//    its own that is closed before it returns;
//  - names are the runtime's CP866 texts; "" stands for the default queue;
//  - a job is sent in the printer's raw form: the bytes reach the device as given, no filter
//    and no banner page in between;
//  - a server that does not answer, an unknown queue or a stopped one is "not ready", and a
//    job that was not accepted says so; nothing here waits for a printer.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::os::print_queue {

// The default queue's name; "" when the server has none or does not answer.
std::string default_queue();
// Whether the server has a queue (or class) of that name.
bool exists(std::string_view name);
// Whether the queue takes and prints jobs now: known, accepting jobs and not stopped.
bool ready(std::string_view name);

struct Submitted {
  int job_id = 0;       // the server's job number; 0 when not accepted
  std::string error;    // the server's reason when not accepted
  bool ok() const { return job_id > 0; }
};
// Hands the bytes to the queue as one raw job titled `title`.
Submitted submit_raw(std::string_view name, std::string_view title, std::string_view bytes);

}  // namespace kestrel::os::print_queue

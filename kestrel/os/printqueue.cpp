/*
 * Asks the CUPS server about its queues and hands it raw jobs. Each public call that needs the
 * server opens a connection with connect() and looks the queue up with find_dest(), then goes on
 * with the name the server gave. The owning pointers free the connection, the destination and the
 * reply on every return path. Failures come back as an empty name, false or an error text.
 */
#include "kestrel/os/printqueue.h"

#include <cups/cups.h>

#include <memory>

#include "kestrel/core/cp866.h"

namespace kestrel::os::print_queue {

namespace {

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct DestFree {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

struct IppFree {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using Ipp = std::unique_ptr<ipp_t, IppFree>;

// A connection to the server of the moment: the setting is read again, so a program that is
// pointed at another server (CUPS_SERVER) finds it without a restart.
Connection connect() {
  cupsSetServer(nullptr);
  // The attempt is given up after 30000 ms, and the null pointer then tells the caller that there
  // is no server.
  return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

// The queue of a name ("" the default), with the connection that found it.
Dest find_dest(http_t* http, std::string_view name) {
  const std::string utf8 = cp866_to_utf8(name);
  return Dest(cupsGetNamedDest(http, utf8.empty() ? nullptr : utf8.c_str(), nullptr));
}

}  // namespace

std::string default_queue() {
  Connection http = connect();
  if (!http) return {};
  Dest dest = find_dest(http.get(), "");
  return dest ? utf8_to_cp866(dest->name) : std::string();
}

bool exists(std::string_view name) {
  // find_dest() would take the empty name as the default queue, so it is refused before the
  // lookup.
  if (name.empty()) return false;
  Connection http = connect();
  return http && find_dest(http.get(), name) != nullptr;
}

bool ready(std::string_view name) {
  Connection http = connect();
  if (!http) return false;
  Dest dest = find_dest(http.get(), name);
  if (!dest) return false;
  char uri[HTTP_MAX_URI];
  // The URI is assembled with full coding, so that blanks and other special characters in a queue
  // name are escaped.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   dest->name);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
  // cupsDoRequest frees the request itself, so only the answer gets an owner.
  Ipp answer(cupsDoRequest(http.get(), request, "/"));
  // The status codes up to this one are the successful ones.
  if (!answer || ippGetStatusCode(answer.get()) > IPP_STATUS_OK_CONFLICTING) return false;
  ipp_attribute_t* state = ippFindAttribute(answer.get(), "printer-state", IPP_TAG_ENUM);
  ipp_attribute_t* accepting = ippFindAttribute(answer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  // Both attributes are needed, since a stopped queue can still accept jobs and merely hold them.
  // One missing from the answer counts as not ready.
  return state && ippGetInteger(state, 0) != IPP_PSTATE_STOPPED && accepting && ippGetBoolean(accepting, 0);
}

Submitted submit_raw(std::string_view name, std::string_view title, std::string_view bytes) {
  Submitted out;
  Connection http = connect();
  if (!http) {
    out.error = "the print server does not answer";
    return out;
  }
  Dest dest = find_dest(http.get(), name);
  if (!dest) {
    out.error = name.empty() ? "there is no default printer" : "no such printer: " + cp866_to_utf8(name);
    return out;
  }
  const std::string utf8_title = cp866_to_utf8(title);
  // The job exists on the server from here on, before it has any data, so a later failure has to
  // cancel it.
  const int id = cupsCreateJob(http.get(), dest->name, utf8_title.c_str(), 0, nullptr);
  if (id <= 0) {
    out.error = cupsLastErrorString();
    return out;
  }
  // The final 1 marks this as the job's last document, so the server need not wait for more.
  bool sent = cupsStartDocument(http.get(), dest->name, id, utf8_title.c_str(), CUPS_FORMAT_RAW, 1) ==
              HTTP_STATUS_CONTINUE;
  if (sent && !bytes.empty()) sent = cupsWriteRequestData(http.get(), bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
  // The document is finished whatever happened, so the connection is in a known state.
  const ipp_status_t finished = cupsFinishDocument(http.get(), dest->name);
  if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
    // The reason is read before the cancel request, which would replace the library's last error.
    out.error = cupsLastErrorString();
    cupsCancelJob2(http.get(), dest->name, id, 0);
    return out;
  }
  out.job_id = id;
  return out;
}

}  // namespace kestrel::os::print_queue

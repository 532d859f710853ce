// Miscellaneous functions: environment, system names, memory figures, random numbers, the
// clock (DATE, TIME, SECONDS) and the trace facility.
#include "kestrel/rtl/misc.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/registry.h"
#include "kestrel/core/version.h"
#include "kestrel/os/clock.h"
#include "kestrel/os/fileservice.h"
#include "kestrel/rtl/argutil.h"
#include "kestrel/rtl/strings.h"
#include "kestrel/rtl/valtext.h"

namespace kestrel::rtl {

using namespace detail;

// The three figures (free for values, largest block, for running programs) are one on a host
// with virtual memory: what the host reports as available.
std::int64_t memory_kb(int which) {
  if (which < 0 || which > 2) return 0;
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::int64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // The number stops before the unit, so the rest of the line is read away here; otherwise the
    // next key read would pick up "kB".
    std::getline(in, unit);
    if (key == "MemAvailable:") return value;
  }
  // Reached when /proc/meminfo cannot be read or has no MemAvailable line. freeram counts units of
  // mem_unit bytes: 524288 units of 4096 bytes give 2097152 KB.
  struct sysinfo si {};
  if (sysinfo(&si) == 0) return static_cast<std::int64_t>(si.freeram) * si.mem_unit / 1024;
  return 0;
}

namespace {

// k must lie in 1..63: with 0 the right shift would be by 64 bits, which is undefined.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Advances the caller's x on each call, so repeated calls on one seed yield different words.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Keeps the generator as a service of the context, which is where random_source() finds it.
struct RandomService final : Service {
  RandomSource source;
};

}  // namespace

// Wall time, monotonic clock and process id are mixed, the id in the upper half, so two processes
// starting at the same instant still get different seeds.
RandomSource::RandomSource() {
  os::WallTime w = os::clock().wall();
  std::uint64_t now = static_cast<std::uint64_t>(os::days_from_civil(w.date)) * 86'400'000ULL + static_cast<std::uint64_t>(w.ms);
  std::uint64_t mono = static_cast<std::uint64_t>(os::clock().monotonic() * 1e9);
  seed(now ^ mono ^ (static_cast<std::uint64_t>(getpid()) << 32));
}

// Stretches one seed over the four state words; s is a local copy that splitmix moves on. The four
// words always differ from one another, so even seed 0 avoids the all-zero state, from which the
// generator could only return zeros.
void RandomSource::seed(std::uint64_t s) {
  for (auto& x : s_) x = splitmix(s);
}

// xoshiro256**
std::uint64_t RandomSource::next() {
  // The result and t both need the old s_[1], so they are taken before the state words are mixed.
  std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, so 1
// itself never appears.
double RandomSource::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::int64_t RandomSource::uniform_int(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return lo;
  // Computed unsigned because hi - lo can overflow a signed integer: -5..5 gives 11, and the full
  // range wraps to 0.
  std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
  if (span == 0) return static_cast<std::int64_t>(next());  // the whole 64-bit range
  // Rejection keeps every value equally likely.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  // limit is a multiple of span, and draws from it upwards are repeated. With span 10 the top six
  // 64-bit values are refused, as they would favour the remainders 0 to 5.
  std::uint64_t r;
  do r = next();
  while (r >= limit);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + r % span);
}

RandomSource& random_source() { return ctx().service<RandomService>().source; }

void trace_record(std::span<const Value> values) {
  Context& c = ctx();
  if (!c.sets.logical(Set::Trace)) return;
  std::string line = proc_name(0);
  line += '(';
  line += std::to_string(proc_line(0));
  line += ')';
  for (const Value& v : values) {
    line += ' ';
    // Leading blanks go, so right-aligned numbers do not widen the record.
    line += ltrim_view(value_text(v));
  }
  line += "\r\n";
  os::HostName target = os::dos_names(c).for_create(c.sets.text(Set::TraceFile));
  if (!target) return;
  // O_APPEND puts each write at the current end of the file, even when other processes append to
  // it too; O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  // write may take only part of the record, so the loop goes on with the rest and gives up on an
  // error.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void trace_record(std::initializer_list<Value> values) {
  trace_record(std::span<const Value>(values.begin(), values.size()));
}

// The old setting is read before the body switches tracing on, so nested scopes unwind to the
// outermost one's setting.
TraceOn::TraceOn() : previous_(ctx().sets.logical(Set::Trace)) { ctx().sets.set_logical(Set::Trace, true); }
TraceOn::~TraceOn() { ctx().sets.set_logical(Set::Trace, previous_); }

KESTREL_FUNCTION(TRACELOG) {
  std::vector<Value> v = args.values();
  trace_record(v);
  // True even when nothing was written, since trace_record reports no outcome.
  return Value::logical(true);
}

KESTREL_FUNCTION(GETENV) {
  if (!args[1].is_string()) return text("");
  const char* v = std::getenv(cp866_to_utf8(args[1].str()).c_str());
  // The default serves only a variable that does not exist; one set to an empty value returns that
  // empty value.
  if (!v) return args[2].is_string() ? args[2] : text("");
  return text(utf8_to_cp866(v));
}

KESTREL_FUNCTION(OS) {
  struct utsname u {};
  if (uname(&u) != 0) return text("Linux");
  return text(std::string(u.sysname) + " " + u.release);
}

KESTREL_FUNCTION(VERSION) { return text(version_text()); }

KESTREL_FUNCTION(NETNAME) {
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even if the name
  // is cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return text("");
  return text(utf8_to_cp866(name));
}

KESTREL_FUNCTION(MEMORY) {
  return Value::integer(memory_kb(static_cast<int>(args.int_or(1, 0))));
}

// HB_RANDOM(): [0, 1); (x): [0, x); (x, y): [x, y).
KESTREL_FUNCTION(HB_RANDOM) {
  RandomSource& r = random_source();
  double lo = 0, hi = 1;
  if (args[1].is_numeric() && args[2].is_numeric()) {
    lo = args[1].as_double();
    hi = args[2].as_double();
  } else if (args[1].is_numeric()) {
    hi = args[1].as_double();
  }
  // A negative single argument arrives here as well: HB_RANDOM(-3) draws from -3 up to 0.
  if (hi < lo) std::swap(lo, hi);
  return Value::number(lo + r.uniform() * (hi - lo), 0, static_cast<int>(ctx().sets.number(Set::Decimals)));
}

// HB_RANDOMINT(): 0 or 1; (x): 1 .. x; (x, y): x .. y.
KESTREL_FUNCTION(HB_RANDOMINT) {
  RandomSource& r = random_source();
  std::int64_t lo = 0, hi = 1;
  if (args[1].is_numeric() && args[2].is_numeric()) {
    lo = args[1].as_int();
    hi = args[2].as_int();
  } else if (args[1].is_numeric()) {
    lo = 1;
    hi = args[1].as_int();
  }
  // HB_RANDOMINT(-2) has the bounds 1 and -2 and so draws from -2 to 1.
  if (hi < lo) std::swap(lo, hi);
  return Value::integer(r.uniform_int(lo, hi));
}

KESTREL_FUNCTION(HB_RANDOMSEED) {
  // The same seed repeats the same sequence; without an argument the seed is 0.
  random_source().seed(static_cast<std::uint64_t>(args.int_or(1, 0)));
  return {};
}

KESTREL_FUNCTION(DATE) {
  os::CivilDate d = os::clock().wall().date;
  return Value::date(Date::from_ymd(d.year, d.month, d.day));
}

KESTREL_FUNCTION(TIME) {
  // The clock gives milliseconds since midnight: 3723000 becomes 3723 seconds, shown as 01:02:03.
  std::int64_t s = os::clock().wall().ms / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return text(buf);
}

// Seconds since midnight in hundredths, as DOS clocks gave them.
KESTREL_FUNCTION(SECONDS) {
  std::int64_t ms = os::clock().wall().ms;
  // The integer division cuts rather than rounds: 86399999 ms gives 86399.99 and never 86400.
  return Value::number(static_cast<double>(ms / 10) / 100.0, 0, 2);
}

}  // namespace kestrel::rtl

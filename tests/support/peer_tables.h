// Tables and indexes as the independent readers see them (Debian's python3-dbf, Perl's XBase
// and XBase::Index), for tests of what the runtime and the batch procedures leave in the
// files. Each reader prints one line per record: deletion flag, then the fields joined by "|":
// texts as CP866 bytes with trailing blanks cut, numbers in plain form, dates as YYYYMMDD,
// logicals as 1/0, empty values as "-", a text over 100 bytes as its length and last five
// bytes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/command_output.h"

namespace lodka::testing {

inline bool have_python_dbf() { return std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") == 0; }
inline bool have_perl_xbase() { return std::system("perl -MXBase -MXBase::Index -e 1 2>/dev/null") == 0; }

namespace peer_detail {

constexpr const char* kPython = R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage='cp866')
t.open(dbf.READ_ONLY)
out = sys.stdout.buffer
def show(v):
    if v is None: return '-'
    if isinstance(v, bool): return '1' if v else '0'
    if hasattr(v, 'strftime'): return v.strftime('%Y%m%d')
    if isinstance(v, float) and v == int(v): return str(int(v))
    if isinstance(v, str):
        v = v.rstrip()
        if len(v) > 100: return '%d:%s' % (len(v), v[-5:])
        return v if v else '-'
    return str(v)
for r in t:
    fields = [show(v) for v in r]
    out.write(('%d|%s\n' % (1 if dbf.is_deleted(r) else 0, '|'.join(fields))).encode('cp866'))
)";

constexpr const char* kPerl = R"(
use XBase;
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
for my $i (0 .. $t->last_record) {
  my @r = $t->get_record($i);
  my $del = shift @r;
  my @f = map {
    my $v = $_;
    if (!defined $v) { '-' } else {
      $v =~ s/ +$//;
      $v = $v + 0 if $v =~ /^-?\d+\.\d*$/;
      length($v) > 100 ? length($v) . ':' . substr($v, -5) : ($v eq '' ? '-' : $v)
    }
  } @r;
  print "$del|", join('|', @f), "\n";
}
)";

// Runs a script of the interpreter on a file through a temporary script file.
inline std::string run_script(const std::string& interpreter, const char* script, const std::string& arg) {
  char name[] = "/tmp/lodka-peer-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "cannot write the reader";
  ::close(fd);
  std::ofstream(name) << script;
  std::string out = command_output(interpreter + " " + name + " '" + arg + "'");
  std::remove(name);
  return out;
}

}  // namespace peer_detail

inline std::string python_rows(const std::string& dbf_path) {
  return peer_detail::run_script("/usr/bin/python3", peer_detail::kPython, dbf_path);
}
inline std::string perl_rows(const std::string& dbf_path) {
  return peer_detail::run_script("perl", peer_detail::kPerl, dbf_path);
}
// The record numbers of an index in its order, one per line, as XBase::Index walks it; the
// key type is "C", "N" or "D".
inline std::string perl_index_recnos(const std::string& ntx_path, const std::string& type = "C") {
  return command_output("perl -MXBase::Index -e 'my $i = XBase::Index->new($ARGV[0], type => $ARGV[1]) or die; "
                        "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }' '" +
                        ntx_path + "' " + type + " 2>&1");
}

}  // namespace lodka::testing

/*
 * Moves records in bulk between work areas, table files and text files. Every copy, and the append
 * from a table, runs through scan(), which walks one area and calls back for each record that
 * passes; the append from text reads lines instead and applies its own limits. Tables named by
 * path are opened in a temporary area that is closed again on every way out. Field lists are
 * resolved to indexes once, before the records are walked. Failures travel as exceptions, and
 * records already written are not taken back here.
 */
#include "kestrel/rdd/bulk.h"

#include <cstring>
#include <fstream>

#include "kestrel/core/error.h"
#include "kestrel/os/doserr.h"
#include "kestrel/os/hostfile.h"
#include "kestrel/rdd/dbt.h"
#include "kestrel/rdd/table_error.h"
#include "kestrel/rdd/tables.h"

namespace kestrel::rdd {
namespace {

// A condition that is not a block counts as true, so an omitted FOR or WHILE lets every record
// through. The area is selected just for the evaluation, and not at all when it is current
// already.
bool truth(Tables& tables, WorkArea& area, const Value& block) {
  if (!block.is_block()) return true;
  if (tables.current() == area.number()) return eval_block(block).as_bool();
  AreaSelection sel(tables, area.number());
  return eval_block(block).as_bool();
}

// A FOR or WHILE condition of a scan: tested against the record bytes where it can be, else
// evaluated with the area selected.
class ScanCondition {
 public:
  ScanCondition(Tables& tables, WorkArea& area, const Value& block)
      : block_(block), test_(RecordTest::compile(block, area.dbf().layout())), serial_(tables.area_serial(area.number())) {}
  bool operator()(Tables& tables, WorkArea& area) const {
    // A block run by the scan may have put another table in the area.
    if (test_ && tables.area_serial(area.number()) == serial_) {
      // The compiled test has three answers: true, false, or kEvaluate when these bytes cannot
      // settle it. The last falls through to running the block.
      int r = test_->test(area.record_bytes());
      if (r != RecordTest::kEvaluate) return r == RecordTest::kTrue;
    }
    return truth(tables, area, block_);
  }

 private:
  // Held by reference, so the Scope given to scan() must outlive the walk.
  const Value& block_;
  std::unique_ptr<RecordTest> test_;
  std::uint64_t serial_;
};

// A table opened for the length of one bulk operation in a free area.
class TempArea {
 public:
  TempArea(Tables& tables, const std::string& path, bool shared, bool read_only) : tables_(tables) {
    n_ = tables.lowest_unused();
    if (n_ == 0) throw TableError(EG_LIMIT, 0, path, "no free work area");
    OpenOptions o;
    o.path = path;
    // The area number goes into the alias (area 7 gives __TMP7), so two temporary tables open at
    // once do not share a name.
    o.alias = "__TMP" + std::to_string(n_);
    o.shared = shared;
    o.read_only = read_only;
    area_ = &tables.open(n_, o);
  }
  // Runs during unwinding too, where an exception leaving a destructor would end the program;
  // hence errors from closing are swallowed here.
  ~TempArea() {
    try {
      tables_.close(n_);
    } catch (...) {
    }
  }
  WorkArea& operator*() { return *area_; }
  WorkArea* operator->() { return area_; }
  // Writers call this once their work is done, so that an error on closing reaches the caller
  // instead of vanishing in the destructor.
  void close() { tables_.close(n_); }

 private:
  Tables& tables_;
  int n_ = 0;
  WorkArea* area_ = nullptr;
};

std::string rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}
std::string ltrim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// Character and memo fields may feed each other; any other pair of types must be equal.
bool same_kind(char a, char b) { return a == b || ((a == 'C' || a == 'M') && (b == 'C' || b == 'M')); }

// A text field value in a field's type (SDF and delimited import).
Value value_from_text(const Field& f, std::string_view text) {
  switch (f.type) {
    case 'N': {
      // Text that is no number is stored as 0 rather than stopping the import.
      NumericText n = decode_numeric(text);
      return Value::number(n.valid ? n.d : 0, f.length, f.decimals);
    }
    case 'D': return Value::date(Date::from_dtos(ltrim(text)));
    case 'L': {
      // Leading blanks are skipped and the first remaining character decides; a blank field is
      // false.
      std::string t = ltrim(text);
      return Value::logical(!t.empty() && decode_logical(t[0]));
    }
    default: return Value::string(rtrim(text), f.type == 'M');
  }
}

// Moves `off` past the bytes written, so successive calls with the same offset variable append to
// the file. On failure the offset is left as it was.
void write_all(os::HostFile& f, std::uint64_t& off, const std::string& s) {
  if (!f.write_at(s.data(), s.size(), off)) throw TableError(EG_WRITE, f.last_error(), f.path(), "cannot write file");
  off += s.size();
}

}  // namespace

// The answer counts calls of fn, not records visited. Both conditions are compiled once, before
// the first move, and WHILE is tested ahead of FOR on each record.
std::uint64_t scan(Tables& tables, WorkArea& area, const Scope& scope, const std::function<void()>& fn) {
  WorkArea::ScanWindow window(area);
  ScanCondition for_cond(tables, area, scope.for_cond), while_cond(tables, area, scope.while_cond);
  std::uint64_t done = 0;
  // RECORD overrides NEXT and REST, but WHILE and FOR still apply to the one record. A number that
  // leaves the area at end of file gives 0.
  if (scope.record >= 0) {
    area.go_to(static_cast<std::uint32_t>(scope.record));
    if (!area.eof() && while_cond(tables, area) && for_cond(tables, area)) {
      fn();
      ++done;
    }
    return done;
  }
  if (!scope.rest && scope.next < 0 && !scope.while_cond.is_block()) area.go_top();
  std::int64_t visited = 0;
  while (!area.eof()) {
    // Tested before WHILE, so no condition runs on a record beyond the limit. With NEXT 3 and a
    // FOR that passes one of the three, the walk stops after three visits and answers 1; NEXT 0
    // does nothing.
    if (scope.next >= 0 && visited >= scope.next) break;
    if (!while_cond(tables, area)) break;
    if (for_cond(tables, area)) {
      fn();
      ++done;
    }
    ++visited;
    // The step starts from wherever fn left the record pointer, so a callback that moves it
    // changes the walk.
    area.skip(1);
  }
  return done;
}

Delimiters delimiters_from(std::string_view with) {
  Delimiters d;
  std::string w = rtrim(ltrim(with));
  // Only this copy is upper-cased, for the comparison with BLANK; the quote character is taken
  // from the text as given. "blank" yields no quote and a blank separator, a single apostrophe
  // quotes with it, and empty text keeps the defaults.
  std::string upper = w;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (upper == "BLANK") return {0, ' '};
  if (!w.empty()) d.quote = w[0];
  return d;
}

// Unknown names are dropped silently and repeated ones are kept. When names are given but none
// exists the result is empty, which differs from giving no names at all.
std::vector<int> pick_fields(const WorkArea& area, const std::vector<std::string>& names) {
  std::vector<int> out;
  if (names.empty()) {
    for (int i = 0; i < area.field_count(); ++i) out.push_back(i);
    return out;
  }
  for (const std::string& n : names) {
    std::string name = rtrim(ltrim(n));
    // An alias prefix (ALIAS->NAME) names a field of this area only.
    if (auto arrow = name.find("->"); arrow != std::string::npos) name = name.substr(arrow + 2);
    int i = area.field_index(name);
    if (i >= 0) out.push_back(i);
  }
  return out;
}

std::vector<Field> selected_structure(const WorkArea& area, const std::vector<std::string>& names) {
  std::vector<Field> fields;
  for (int i : pick_fields(area, names)) fields.push_back(area.fields()[static_cast<std::size_t>(i)]);
  return fields;
}

void create_table_file(const std::string& path, const std::vector<Field>& fields) {
  DbfLayout layout = make_dbf_layout(fields);
  DbfFile::create(path, layout);
  if (layout.has_memo()) {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory, not to an extension, and must not cut
    // the path. /d/cust.dbf gets its memo file as /d/cust.dbt, /d/CUST.DBF as /d/CUST.DBT.
    std::string base = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path : path.substr(0, dot);
    bool lower = dot != std::string::npos && dot + 1 < path.size() && path[dot + 1] >= 'a' && path[dot + 1] <= 'z';
    DbtFile::create(base + (lower ? ".dbt" : ".DBT"));
  }
}

std::uint64_t copy_to_table(Tables& tables, WorkArea& source, const std::string& path,
                            const std::vector<std::string>& field_names, const Scope& scope) {
  std::vector<int> picked = pick_fields(source, field_names);
  std::vector<Field> fields;
  for (int i : picked) fields.push_back(source.fields()[static_cast<std::size_t>(i)]);
  source.flush_record();
  create_table_file(path, fields);
  TempArea target(tables, path, false, false);
  std::uint64_t n = scan(tables, source, scope, [&] {
    target->append();
    // Target field k is source field picked[k], because the new table was created from the same
    // list in the same order. Changing how one list is built means changing the other.
    for (std::size_t k = 0; k < picked.size(); ++k) target->put(static_cast<int>(k), source.get(picked[k]));
    if (source.deleted()) target->delete_record();
  });
  // Closed explicitly so that a failure to finish the file is reported and the count is not
  // returned for it.
  target.close();
  return n;
}

std::uint64_t copy_to_text(Tables& tables, WorkArea& source, const std::string& path,
                           const std::vector<std::string>& field_names, const Scope& scope,
                           TextFormat format, Delimiters delims) {
  std::vector<int> picked;
  // Memo fields have no place in either text format and are left out before the walk.
  for (int i : pick_fields(source, field_names))
    if (source.fields()[static_cast<std::size_t>(i)].type != 'M') picked.push_back(i);
  source.flush_record();
  os::HostFile out;
  if (int rc = out.create(path, os::Share::DenyWrite); rc != 0) throw TableError(EG_CREATE, rc, path, "cannot create file");
  std::uint64_t off = 0;
  std::string line;
  std::uint64_t n = scan(tables, source, scope, [&] {
    line.clear();
    bool first = true;
    for (int i : picked) {
      const Field& f = source.fields()[static_cast<std::size_t>(i)];
      std::string_view raw = source.raw(i);
      // SDF takes the stored bytes at full width with nothing between fields, so columns line up
      // and padding is kept.
      if (format == TextFormat::Sdf) {
        line.append(raw);
        continue;
      }
      if (!first) line.push_back(delims.separator);
      first = false;
      // Delimited output trims padding: a name "Ann  ", a number "   12" and a true logical become
      // "Ann",12,T with the default delimiters. Quotes go around character fields alone.
      switch (f.type) {
        case 'C':
          if (delims.quote) line.push_back(delims.quote);
          line += rtrim(raw);
          if (delims.quote) line.push_back(delims.quote);
          break;
        case 'L': line.push_back(decode_logical(raw[0]) ? 'T' : 'F'); break;
        case 'D': line += rtrim(raw); break;
        default: line += ltrim(raw); break;
      }
    }
    line += "\r\n";
    write_all(out, off, line);
  });
  // The end mark follows the last line, and is written even when no record was selected.
  write_all(out, off, std::string(1, kEndMark));
  return n;
}

std::uint64_t append_from_table(Tables& tables, WorkArea& target, const std::string& path,
                                const std::vector<std::string>& field_names, const Scope& scope) {
  target.flush_record();
  TempArea source(tables, path, true, true);
  // Pairs (source field, target field) matched by name.
  std::vector<std::pair<int, int>> pairs;
  // Pairs are worked out once for the whole run. A target field with no source field of that name,
  // or with one of another kind, is skipped without an error and keeps what append() gave it.
  for (int t : pick_fields(target, field_names)) {
    const Field& tf = target.fields()[static_cast<std::size_t>(t)];
    int s = source->field_index(tf.name);
    if (s >= 0 && same_kind(source->fields()[static_cast<std::size_t>(s)].type, tf.type)) pairs.emplace_back(s, t);
  }
  std::uint64_t n = scan(tables, *source, scope, [&] {
    // A refused append ends the run with a lock error; records added before it remain.
    if (!target.append()) throw TableError(EG_APPENDLOCK, os::kDosLockViolation, target.path(), "append lock failed");
    for (auto [s, t] : pairs) {
      Value v = source->get(s);
      if (target.fields()[static_cast<std::size_t>(t)].type == 'N') {
        // A number that does not fit is an error the handler sees, not a silent loss.
        target.put(t, v);
      } else {
        // Strings are rebuilt with the memo flag of the target field, since a character field may
        // be feeding a memo or the reverse.
        target.put(t, v.is_string() ? Value::string(v.str(), target.fields()[static_cast<std::size_t>(t)].type == 'M') : v);
      }
    }
    if (source->deleted()) target.delete_record();
  });
  target.flush_record();
  return n;
}

std::uint64_t append_from_text(Tables& tables, WorkArea& target, const std::string& path,
                               const std::vector<std::string>& field_names, const Scope& scope,
                               TextFormat format, Delimiters delims) {
  std::vector<int> picked;
  for (int i : pick_fields(target, field_names))
    if (target.fields()[static_cast<std::size_t>(i)].type != 'M') picked.push_back(i);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TableError(EG_OPEN, os::kDosFileNotFound, path, "cannot open file");
  target.flush_record();
  std::uint64_t n = 0;
  std::string line;
  std::int64_t visited = 0;
  while (std::getline(in, line)) {
    // Text before an end mark on the same line is still imported; a line holding nothing before
    // the mark ends the import.
    if (auto eof = line.find(kEndMark); eof != std::string::npos) {
      line.resize(eof);
      if (line.empty()) break;
    }
    // getline splits at the line feed, leaving the carriage return of a CR LF pair to be removed
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (scope.next >= 0 && visited >= scope.next) break;
    ++visited;
    std::vector<std::string> parts;
    if (format == TextFormat::Sdf) {
      std::size_t pos = 0;
      for (int i : picked) {
        std::size_t len = target.fields()[static_cast<std::size_t>(i)].length;
        // Columns are cut by the target's widths. With widths 10 and 5, a line of 12 characters
        // gives the second field 2 characters, and fields beyond the end get empty text.
        parts.push_back(pos < line.size() ? line.substr(pos, len) : std::string());
        pos += len;
      }
    } else {
      std::size_t pos = 0;
      // The test is <= so that a trailing separator yields a last empty part: "a," gives "a" and
      // "". Once no separator is left, pos becomes size + 1 and ends the loop.
      while (pos <= line.size()) {
        // With a blank separator a run of blanks counts as one, and trailing blanks add no empty
        // part.
        if (delims.separator == ' ')
          while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size() && delims.separator == ' ') break;
        std::string part;
        if (delims.quote && pos < line.size() && line[pos] == delims.quote) {
          // A separator inside quotes is data: "a,b",7 gives a,b and 7. A quote that is never
          // closed takes the rest of the line, and anything between the closing quote and the next
          // separator is ignored.
          auto close = line.find(delims.quote, pos + 1);
          if (close == std::string::npos) close = line.size();
          part = line.substr(pos + 1, close - pos - 1);
          pos = close + 1;
          auto sep = line.find(delims.separator, pos);
          pos = sep == std::string::npos ? line.size() + 1 : sep + 1;
        } else {
          auto sep = line.find(delims.separator, pos);
          if (sep == std::string::npos) sep = line.size();
          part = line.substr(pos, sep - pos);
          pos = sep + 1;
        }
        parts.push_back(std::move(part));
      }
    }
    if (!target.append()) throw TableError(EG_APPENDLOCK, os::kDosLockViolation, target.path(), "append lock failed");
    // Surplus parts are ignored; fields without a part stay as append() left them.
    for (std::size_t k = 0; k < picked.size() && k < parts.size(); ++k) {
      const Field& f = target.fields()[static_cast<std::size_t>(picked[k])];
      target.put(picked[k], value_from_text(f, parts[k]));
    }
    ++n;
    if (scope.while_cond.is_block() && !truth(tables, target, scope.while_cond)) break;
  }
  target.flush_record();
  return n;
}

void copy_structure_extended(Tables& tables, const std::vector<Field>& fields, const std::string& path) {
  create_table_file(path, {{"FIELD_NAME", 'C', 10}, {"FIELD_TYPE", 'C', 1}, {"FIELD_LEN", 'N', 3}, {"FIELD_DEC", 'N', 3}});
  TempArea t(tables, path, false, false);
  for (const Field& f : fields) {
    t->append();
    t->put(0, Value::string(f.name));
    t->put(1, Value::string(std::string(1, f.type)));
    // FIELD_LEN holds three digits, so a character width is split into low and high byte: 300 is
    // stored as 44 and 1. Other types store length and decimals as they are.
    int len = f.type == 'C' ? f.length % 256 : f.length;
    int dec = f.type == 'C' ? f.length / 256 : f.decimals;
    t->put(2, Value::integer(len));
    t->put(3, Value::integer(dec));
  }
  t.close();
}

std::vector<Field> read_structure_extended(Tables& tables, const std::string& path) {
  TempArea t(tables, path, true, true);
  // Columns are found by name, so their order is free and additional ones do no harm.
  int name = t->field_index("FIELD_NAME"), type = t->field_index("FIELD_TYPE");
  int len = t->field_index("FIELD_LEN"), dec = t->field_index("FIELD_DEC");
  if (name < 0 || type < 0 || len < 0 || dec < 0)
    throw TableError(EG_CORRUPTION, 0, path, "not a structure-extended table");
  std::vector<Field> fields;
  for (t->go_top(); !t->eof(); t->skip(1)) {
    Field f;
    f.name = rtrim(ltrim(t->get(name).str()));
    std::string ty = ltrim(t->get(type).str());
    f.type = ty.empty() ? ' ' : ty[0];
    auto l = t->get(len).as_int(), d = t->get(dec).as_int();
    // Both values must fit a byte. This also bounds the joined character width at 255 + 255 * 256
    // = 65535, the most the 16-bit length can hold; 44 and 1 give back 300.
    if (l < 0 || l > 255 || d < 0 || d > 255) throw TableError(EG_CORRUPTION, 0, path, "bad width of field " + f.name);
    if (f.type == 'C' || f.type == 'c') {
      f.length = static_cast<std::uint16_t>(l + d * 256);
    } else {
      f.length = static_cast<std::uint16_t>(l);
      f.decimals = static_cast<std::uint8_t>(d);
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

}  // namespace kestrel::rdd

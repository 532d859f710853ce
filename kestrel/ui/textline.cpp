// HBTextLine: one line of an editor's text, its characters and whether a soft (word-wrap)
// break ends it.
#include "kestrel/core/context.h"
#include "kestrel/core/registry.h"
#include "kestrel/ui/widgets.h"

namespace kestrel::ui {
namespace {

struct TextLineClass final : Service {
  const Class* cls = nullptr;
};

void fill(Object& o, const Value& text, const Value& soft) {
  o.slot(0) = text.is_string() ? text : Value::string("");
  o.slot(1) = Value::logical(soft.is_logical() && soft.as_bool());
}

Value m_new(Object& o, Args& a) {
  fill(o, a[1], a[2]);
  return Value::object(Ref<Object>(&o));
}

}  // namespace

const Class& textline_class() {
  auto& h = ctx().service<TextLineClass>();
  if (h.cls) return *h.cls;
  Class& c = ctx().classes.define("HBTEXTLINE");
  c.add_var("CTEXT");
  c.add_var("LSOFTCR");
  c.add_method("NEW", m_new);
  h.cls = &c;
  return c;
}

Value make_textline(const Value& text, const Value& soft) {
  Ref<Object> o(new Object(textline_class()));
  fill(*o, text, soft);
  return Value::object(o);
}

// HBTEXTLINE(cText, lSoftCR): a new line; "" and .F. when not given.
KESTREL_FUNCTION(HBTEXTLINE) { return make_textline(args[1], args[2]); }

}  // namespace kestrel::ui

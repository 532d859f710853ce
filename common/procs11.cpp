// Batch data procedures: procedure s11, the posting rules.
#include "common/procs11.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/engine.h"
#include "common/service.h"
#include "kestrel/core/core.h"
#include "kestrel/rtl/strings.h"

namespace lodka {

using namespace kestrel;

namespace {

// Cuts the block into rules and publishes them as parallel public arrays, in which the same index
// belongs to the same rule.
constexpr std::string_view kModule = "procs11";

Value trimmed(std::string_view text) { return Value::string(std::string(rtl::alltrim_view(text))); }

}  // namespace

void PROCS11() {
  FrameGuard frame("PROCS11", kModule);
  std::vector<Value> areas, seeks, conditions, thirds;
  jump();
  const std::string first = block_line(1);
  // A line of 9 characters or fewer leaves LOGPROV as it was.
  if (first.size() > 9) make_public("LOGPROV", Value::string(first.substr(9)));
  const std::size_t rules = block_size() > 0 ? (block_size() - 1) / 3 : 0;
  for (std::size_t r = 0; r < rules; ++r) {
    const std::size_t at = 2 + r * 3;
    frame.line(static_cast<int>(at));
    const std::string head = block_line(at);
    // Taken as it stands, blanks included, unlike the other texts.
    areas.push_back(Value::string(head.substr(0, std::min<std::size_t>(2, head.size()))));
    seeks.push_back(trimmed(head.size() > 2 ? std::string_view(head).substr(2) : std::string_view()));
    conditions.push_back(trimmed(block_line(at + 1)));
    thirds.push_back(trimmed(block_line(at + 2)));
  }
  make_public("OBLAST", Value::array(std::move(areas)));
  make_public("POZIC", Value::array(std::move(seeks)));
  make_public("PROV_USL", Value::array(std::move(conditions)));
  make_public("TRANSP", Value::array(std::move(thirds)));
}

KESTREL_FUNCTION(PROCS11) {
  PROCS11();
  return {};
}

}  // namespace lodka

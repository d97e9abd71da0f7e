#include "backend/json.h"

#include <stdexcept>
#include <string>

namespace pellaro::backend {

namespace {

struct TooDeep : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

shell::json parse_json(std::string_view text, std::size_t max_depth) {
  // The parser reports each opened array or object with the number of containers around
  // it; stopping there keeps the work and memory bounded by the limit.
  auto check = [max_depth](int depth, shell::json::parse_event_t event, shell::json&) {
    if ((event == shell::json::parse_event_t::object_start || event == shell::json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth)
      throw TooDeep("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    return true;
  };
  return shell::json::parse(text, check);
}

}  // namespace pellaro::backend

#include "handler.hpp"

namespace tolvan {

const std::map<std::string, EndpointAction, std::less<>>& endpointTable() {
  static const std::map<std::string, EndpointAction, std::less<>> table = {};
  return table;
}

}  // namespace tolvan

#include "core/installer/handler.hpp"

#include <utility>

#include "core/assets/store.hpp"
#include "core/installer/endpoints.hpp"

namespace zemvora {

namespace {
constexpr std::string_view kAssetPrefix = "ui/dest/";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

std::string_view contentTypeFor(std::string_view path) {
  // Tested in this order; the endings carry no dot.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript; charset=UTF-8"},
      {"css", "text/css; charset=UTF-8"},
      {"ttf", "application/x-font-truetype"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
  };
  for (auto& [ending, type] : kTypes)
    if (endsWith(path, ending)) return type;
  return "text/html; charset=UTF-8";
}

void handler(ResponseWriter& w, const Request& r) {
  if (r.method == "GET") {
    getStaticFiles(w, r);
  } else if (r.method == "POST") {
    ajaxRouter(w, r);
  }
  // Every other method gets an empty answer.
}

bool answersAtOnce(const Request& r) {
  return r.method == "POST" && r.path == "/get-installation-info";
}

void getStaticFiles(ResponseWriter& w, const Request& r) {
  std::string_view path = r.path;
  if (!path.empty()) path.remove_prefix(1);
  w.setHeader("Content-Type", contentTypeFor(path));
  std::string name(kAssetPrefix);
  name.append(path);
  // A missing file is answered with an empty body.
  w.write(Asset(name).value);
}

void ajaxRouter(ResponseWriter& w, const Request& r) {
  w.setHeader("Content-Type", "application/json");
  std::string_view name = r.path;
  if (!name.empty()) name.remove_prefix(1);
  auto& table = endpointTable();
  auto it = table.find(name);
  if (it != table.end()) it->second(w, r);
}

}  // namespace zemvora

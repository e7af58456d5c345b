// What a handler answers: status, headers and body, collected before the
// server writes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemvora::http {

// Setting a header replaces an earlier value; the first write (or
// writeHeader) fixes the status.
class ResponseWriter {
 public:
  void setHeader(std::string_view name, std::string_view value);
  void writeHeader(int status);
  void write(std::string_view bytes);
  // Takes over a whole block (a page file, say) without copying it when
  // nothing was written before.
  void write(std::string&& bytes);
  void write(const char* bytes) { write(std::string_view(bytes)); }

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteAnything() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

}  // namespace zemvora::http

// What a handler answers: status, headers and body, collected before the
// server writes them.
#pragma once

#include <functional>
#include <memory>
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
  // Sends a block that other answers may be sending as well: it is neither
  // copied (when nothing was written before) nor changed.
  void write(std::shared_ptr<const std::string> block);
  void write(const char* bytes) { write(std::string_view(bytes)); }

  // Runs `then` once the answer has left: written to the connection, or the
  // connection gone. For an action whose effect would cut its own answer
  // short (ending the process, say).
  void afterAnswer(std::function<void()> then);
  // Called by the server when the answer has left; runs what afterAnswer
  // asked for, once.
  void answerLeft();

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteAnything() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string_view body() const { return shared_ ? std::string_view(*shared_) : body_; }

 private:
  // The body as a block of the writer's own, to add to.
  std::string& ownBody();

  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::shared_ptr<const std::string> shared_;  // the body, while it is one shared block
  std::function<void()> afterAnswer_;
};

}  // namespace zemvora::http

/*
 * Collects an answer in memory, its body held either in body_ or as a block in shared_. While
 * shared_ is set, body() reads it and ignores body_, so a write first settles which of the two
 * holds the bytes. Status 0 means that nothing was answered yet.
 */
#include "core/http/response_writer.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zemvora::http {

namespace {
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

void ResponseWriter::setHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers_) {
    if (equalsIgnoreCase(k, name)) {
      v = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

void ResponseWriter::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

std::string& ResponseWriter::ownBody() {
  if (shared_) {
    // Copied before anything is added: the block is const and may have other owners.
    body_.assign(*shared_);
    shared_.reset();
  }
  return body_;
}

void ResponseWriter::write(std::string_view bytes) {
  writeHeader(200);
  ownBody().append(bytes);
}

void ResponseWriter::write(std::string&& bytes) {
  writeHeader(200);
  if (body().empty()) {
    // An empty block may still be set here, and would hide the new body_.
    shared_.reset();
    body_ = std::move(bytes);
  } else {
    ownBody().append(bytes);
  }
}

void ResponseWriter::write(std::shared_ptr<const std::string> block) {
  writeHeader(200);
  // A null block adds nothing, but the status is fixed by now.
  if (!block) return;
  if (body().empty()) {
    body_.clear();
    shared_ = std::move(block);
  } else {
    ownBody().append(*block);
  }
}

void ResponseWriter::afterAnswer(std::function<void()> then) {
  afterAnswer_ = std::move(then);
}

void ResponseWriter::answerLeft() {
  // Emptied before the call, so a second answerLeft finds nothing to run.
  if (auto then = std::exchange(afterAnswer_, nullptr)) then();
}

}  // namespace zemvora::http

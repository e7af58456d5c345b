// The response writer's body: writes of every kind add up in order, and a
// whole block handed over first is taken as it is, without a copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/response_writer.hpp"

using zemvora::http::ResponseWriter;

namespace {

// Drives a ResponseWriter through its different write arguments and compares the body and status
// that come out. In the table test writePiece turns each Piece into one write, and its Kind
// decides the argument's type; the other tests call write directly and compare data pointers to
// tell a hand-over from a copy. Each case builds a fresh writer, so no body or status carries
// over.
enum class Kind { View, Owned, Literal };

struct Piece {
  Kind kind;
  const char* text;
};

// The same text goes in as a view, a temporary string or a plain character pointer, so a case can
// mix the argument types in one body.
void writePiece(ResponseWriter& w, const Piece& p) {
  switch (p.kind) {
    case Kind::View:
      w.write(std::string_view(p.text));
      break;
    case Kind::Owned:
      w.write(std::string(p.text));
      break;
    case Kind::Literal:
      w.write(p.text);
      break;
  }
}

TEST(ResponseWriter, WritesOfEveryKindAddUpInOrder) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::string body;
  };
  const Case cases[] = {
      {"one owned block", {{Kind::Owned, "{}"}}, "{}"},
      {"owned after a view", {{Kind::View, "ab"}, {Kind::Owned, "cd"}}, "abcd"},
      {"view after an owned block", {{Kind::Owned, "ab"}, {Kind::View, "cd"}}, "abcd"},
      {"two owned blocks", {{Kind::Owned, "ab"}, {Kind::Owned, "cd"}}, "abcd"},
      {"empty owned block after text", {{Kind::Literal, "ab"}, {Kind::Owned, ""}}, "ab"},
      {"owned after an empty write", {{Kind::Literal, ""}, {Kind::Owned, "cd"}}, "cd"},
      {"all three", {{Kind::Literal, "a"}, {Kind::Owned, "b"}, {Kind::View, "c"}}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    for (const auto& p : c.pieces) writePiece(w, p);
    EXPECT_EQ(w.body(), c.body);
    // Any write, an empty one too, sends status 200.
    EXPECT_TRUE(w.wroteAnything());
    EXPECT_EQ(w.status(), 200);
  }
}

TEST(ResponseWriter, TakesOverTheFirstBlockWithoutCopying) {
  // At 1 MiB the characters lie on the heap, where a move can pass on the same pointer; a short
  // string may sit inside the object and change address.
  std::string block(1 << 20, 'x');
  block.front() = '<';
  // Read before the move, since block no longer holds the characters afterwards.
  const char* storage = block.data();
  ResponseWriter w;
  w.write(std::move(block));
  EXPECT_EQ(w.body().data(), storage);
  ASSERT_EQ(w.body().size(), size_t{1} << 20);
  EXPECT_EQ(w.body().front(), '<');
}

TEST(ResponseWriter, ASharedBlockIsSentAsItIsAndNeverChanged) {
  auto block = std::make_shared<const std::string>("shared page file");
  {
    // Written first: the very block, not a copy.
    ResponseWriter w;
    w.write(block);
    EXPECT_EQ(w.body().data(), block->data());
    EXPECT_EQ(w.status(), 200);
  }
  struct Case {
    const char* name;
    const char* before;  // written before the block; nullptr: nothing
    const char* after;   // written after it; nullptr: nothing
    std::string body;
  };
  const Case cases[] = {
      {"text after the block", nullptr, "!", "shared page file!"},
      {"text before the block", "<", nullptr, "<shared page file"},
      {"text around the block", "<", ">", "<shared page file>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    if (c.before != nullptr) w.write(std::string(c.before));
    w.write(block);
    if (c.after != nullptr) w.write(c.after);
    EXPECT_EQ(w.body(), c.body);
    // The test still holds the block and the next case writes it again, so appended text must not
    // reach it.
    EXPECT_EQ(*block, "shared page file");
  }
}

TEST(ResponseWriter, AnOwnedBlockKeepsAnEarlierStatus) {
  ResponseWriter w;
  // Set before the first write, so the 200 that a write otherwise brings must not replace it.
  w.writeHeader(404);
  w.write(std::string("gone"));
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "gone");
}

}  // namespace

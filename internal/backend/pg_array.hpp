#pragma once
// Module-internal: PostgreSQL array literals, for statements that take a whole
// batch of rows as one array parameter per column and unnest them on the server.
// The parameter count then stays fixed however many rows a batch holds, and the
// server parses and plans the statement once per connection.
//
// Text elements are always double-quoted with \ and " escaped, so no element can
// end the literal early or be read as NULL; NULL is written bare.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::backend::detail {

class ArrayLiteral {
 public:
  void AddNull();
  void AddText(std::string_view text);
  // Empty text as NULL: the columns that stay unset when the value is absent.
  void AddTextOrNull(std::string_view text);
  void AddInt(std::int64_t value);
  void AddFloat(double value);
  void AddBool(bool value);

  // The literal ("{...}") of the elements added since the last Take; starts anew.
  std::string Take();
  std::size_t Size() const { return count_; }

 private:
  void separate();

  std::string text_ = "{";
  std::size_t count_ = 0;
};

}  // namespace korvane::backend::detail

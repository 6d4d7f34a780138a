#pragma once
// Terminal: the thin ncursesw layer of the manager. It opens the screen (the
// terminal's alternate screen, raw mode, no echo, keypad keys), draws a Screen of
// styled spans, reads keys without waiting, and follows size changes. Everything
// the manager shows and decides is in the Model; nothing here needs a test of its
// own beyond driving the program through a real terminal.
//
// One thread (the event loop's) uses a Terminal; ncurses is not thread-safe. Only
// one may be open at a time. The destructor restores the terminal as it was.
// Opening sets the process's character type to UTF-8 for good.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/tui/style.hpp"

namespace korvane::tui {

class Terminal {
 public:
  // Fails when standard input or output is not a terminal, or ncurses cannot
  // handle the terminal type, or the type cannot move the cursor (TERM=dumb).
  [[nodiscard]] static core::Result<std::unique_ptr<Terminal>> Open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int InputFd() const;

  struct Input {
    std::vector<std::string> keys;
    bool resized = false;
    // The input has ended: the terminal is gone.
    bool closed = false;
  };
  // The keys that can be read now; never waits (apart from ncurses' short pause
  // after ESC to tell the key from an escape sequence).
  Input ReadInput();

  // Takes the terminal's size anew after a SIGWINCH.
  void Resize();
  // Columns and lines.
  std::pair<int, int> Size() const;

  void Draw(const Screen& screen);

 private:
  struct Impl;
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::tui

/*
 * Runs one ncurses screen for the event loop. Open prepares the locale, starts ncurses on streams
 * of its own and sets the input modes. After that ReadInput drains the waiting keys, Resize
 * follows the window, and Draw repaints a whole Screen, making colour pairs as new combinations
 * turn up. These calls work on ncurses globals such as stdscr, COLS and LINES, so they depend on
 * the screen that Open made current.
 */
#include "internal/tui/terminal.hpp"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "internal/core/utf8.hpp"
#include "internal/tui/keys.hpp"

namespace korvane::tui {
namespace {

// How long ncurses waits after ESC for the rest of an escape sequence.
constexpr int kEscDelayMillis = 25;

// UTF-8 to wide characters for ncurses; control characters never reach the screen.
std::wstring toWide(std::string_view text) {
  // Each decoded rune gives one wide character: an ESC (0x1B) or an invalid sequence becomes the
  // replacement character, so text cannot smuggle in an escape sequence.
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = core::DecodeRune(text);
    const char32_t r = d.rune;
    const bool control = r < 0x20 || (r >= 0x7F && r <= 0x9F);
    out.push_back(static_cast<wchar_t>(d.valid && !control ? r : core::kReplacementChar));
    text.remove_prefix(d.size);
  }
  return out;
}

// The manager writes UTF-8; ncursesw draws it only under a UTF-8 character type.
void useUTF8Locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

}  // namespace

struct Terminal::Impl {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  bool colors = false;
  // Colour pairs made so far, by (foreground, background).
  std::map<std::pair<int, int>, short> pairs;

  short pairFor(int fg, int bg) {
    if (!colors) return 0;
    // A colour the terminal lacks falls back to its default: with 8 colours, 214 on 236 becomes -1
    // on -1 and ends as pair 0.
    if (fg >= COLORS) fg = -1;
    if (bg >= COLORS) bg = -1;
    if (fg < 0 && bg < 0) return 0;
    auto it = pairs.find({fg, bg});
    if (it != pairs.end()) return it->second;
    // Pair 0 is the terminal's own colours, so numbering starts at 1. Once the pairs run out,
    // further combinations are drawn in pair 0.
    const int next = static_cast<int>(pairs.size()) + 1;
    if (next >= COLOR_PAIRS || next > 0x7FFF) return 0;
    init_pair(static_cast<short>(next), static_cast<short>(fg), static_cast<short>(bg));
    pairs.emplace(std::pair{fg, bg}, static_cast<short>(next));
    return static_cast<short>(next);
  }
};

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

core::Result<std::unique_ptr<Terminal>> Terminal::Open() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    return core::Fail(core::Error("open terminal: standard input and output must be a terminal"));
  }
  // ncursesw relies on the locale being set before it starts, so this comes ahead of newterm.
  useUTF8Locale();
  auto impl = std::make_unique<Impl>();
  // Own streams over duplicates, so that closing them leaves the process's alone.
  impl->in = fdopen(dup(STDIN_FILENO), "r");
  impl->out = fdopen(dup(STDOUT_FILENO), "w");
  if (impl->in == nullptr || impl->out == nullptr) {
    if (impl->in) std::fclose(impl->in);
    if (impl->out) std::fclose(impl->out);
    return core::Fail(core::Error("open terminal: cannot open streams"));
  }
  impl->screen = newterm(nullptr, impl->out, impl->in);
  if (impl->screen == nullptr) {
    std::fclose(impl->in);
    std::fclose(impl->out);
    const char* term = std::getenv("TERM");
    return core::Fail(core::Errorf("open terminal: terminal type {} not supported", term ? term : "(unset)"));
  }
  set_term(impl->screen);
  // A terminal that cannot move the cursor (TERM=dumb) would get one flat line
  // that is never redrawn.
  if (const char* cup = tigetstr("cup"); cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
    // The screen is ended and freed while its streams are still open, since ncurses writes to
    // them.
    endwin();
    delscreen(impl->screen);
    std::fclose(impl->in);
    std::fclose(impl->out);
    const char* term = std::getenv("TERM");
    return core::Fail(
        core::Errorf("open terminal: terminal type {} not supported (it cannot move the cursor)", term ? term : ""));
  }
  // In raw mode Ctrl+C arrives as a key instead of raising SIGINT.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // Makes wget_wch return ERR when no key is waiting, which is what ends the loop in ReadInput.
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMillis);
  curs_set(0);
  if (has_colors()) {
    start_color();
    // Allows -1 as a colour in init_pair; pairFor passes it when just one of the two colours is
    // set.
    use_default_colors();
    impl->colors = true;
  }
  return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::~Terminal() {
  endwin();
  delscreen(impl_->screen);
  std::fclose(impl_->in);
  std::fclose(impl_->out);
}

int Terminal::InputFd() const { return fileno(impl_->in); }

Terminal::Input Terminal::ReadInput() {
  Input input;
  for (;;) {
    wint_t ch = 0;
    const int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) break;
    if (rc == KEY_CODE_YES && ch == KEY_RESIZE) {
      // A resize is reported by the flag and not as a key.
      input.resized = true;
      continue;
    }
    if (auto name = KeyName(rc == KEY_CODE_YES, static_cast<std::uint32_t>(ch))) {
      input.keys.push_back(std::move(*name));
    }
  }
  return input;
}

void Terminal::Resize() {
  winsize ws{};
  // If the call fails or reports a zero size, ncurses keeps the dimensions it has.
  if (ioctl(fileno(impl_->out), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
}

std::pair<int, int> Terminal::Size() const { return {COLS, LINES}; }

void Terminal::Draw(const Screen& screen) {
  // Only blanks the window in memory; refresh then sends the terminal what differs from the last
  // drawing.
  erase();
  const int lines = LINES;
  const int cols = COLS;
  for (int y = 0; y < static_cast<int>(screen.size()) && y < lines; ++y) {
    move(y, 0);
    int x = 0;
    for (const auto& span : screen[y]) {
      if (x >= cols) break;
      const std::wstring text = toWide(span.text);
      // Cuts the span at the right edge: with 80 columns and x at 75, a span of 12 characters
      // draws 5.
      const int n = std::min(static_cast<int>(text.size()), cols - x);
      const short pair = impl_->pairFor(span.style.fg, span.style.bg);
      attr_set(span.style.bold ? A_BOLD : A_NORMAL, pair, nullptr);
      addnwstr(text.c_str(), n);
      x += n;
    }
  }
  attr_set(A_NORMAL, 0, nullptr);
  refresh();
}

}  // namespace korvane::tui

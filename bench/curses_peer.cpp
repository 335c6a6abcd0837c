// The curses peer for bench/measure: a program of the game's shape written the usual way with
// curses. A thread blocked on the keys takes each as it comes; the main thread wakes once a
// second and changes the cells a pass at difficulty 1 changes (a mover or two and the score's
// digit) on a 21x22 screen through curses, which sends only what changed, in one refresh.

#include <curses.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int rows = 21;
constexpr int columns = 21;
std::atomic<int> keys_taken{0};

}  // namespace

int main() {
  initscr();
  cbreak();
  noecho();
  curs_set(0);
  // The screen, once: a bordered box of pellets, and the score line below it.
  for (int row = 0; row < rows; ++row) {
    const bool edge = row == 0 || row == rows - 1;
    for (int column = 0; column < columns; ++column) {
      mvaddch(row, column, edge || column == 0 || column == columns - 1 ? '=' : '.');
    }
  }
  mvaddstr(rows, 0, "Score: 0");
  refresh();

  // The keys, read as they come, a read for all the bytes of a key: curses is not called on
  // this thread.
  std::thread keyboard([] {
    char keys[64];
    while (::read(STDIN_FILENO, keys, sizeof keys) > 0) {
      keys_taken.fetch_add(1);
    }
  });
  keyboard.detach();

  int score = 0;
  for (int pass = 0;; ++pass) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A mover steps along row 5, another along row 15, each leaving a blank behind.
    const int a = 1 + pass % (columns - 2);
    const int b = 1 + (pass + 7) % (columns - 2);
    mvaddch(5, a == 1 ? columns - 2 : a - 1, ' ');
    mvaddch(5, a, '<');
    mvaddch(15, b == 1 ? columns - 2 : b - 1, ' ');
    mvaddch(15, b, 'Q');
    score += 10;
    mvaddstr(rows, 7, std::to_string(score).c_str());
    refresh();
  }
}

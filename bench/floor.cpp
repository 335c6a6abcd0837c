// The floor for bench/measure: the least a program shaped like the game can cost. Like the game
// it is a C++ program with a second thread that sleeps and writes once a second, so what the
// game uses beyond this figure is the game's own.

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

int main() {
  std::thread ticker([] {
    for (unsigned long n = 1;; ++n) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::string line = "floor " + std::to_string(n) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        return;
      }
    }
  });
  ticker.join();
  return 1;
}

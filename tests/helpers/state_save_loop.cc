// The child side of the state file's crash test: saves a state that keeps
// changing size to the path given, in a loop, until it is killed. A program
// of its own, so that test discovery never sees it as a test.
#include <string>

#include "mods/state.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  tov::mods::State s;
  for (int i = 0;; i++) {
    tov::mods::Mod m;
    m.ID = "mod-" + std::to_string(i);
    m.Source = "local";
    m.Name = std::string(2000 + i % 5000, 'x');
    m.Enabled = true;
    s.AddMod(m);
    if (s.Mods.size() > 60) s.RemoveMod(s.Mods.front().ID);
    (void)s.Save(path);
  }
}

#pragma once
// Ending signals (SIGINT, SIGTERM, SIGHUP) around the moment an output gets
// its name. Once the new file has its name the run is done, and a signal
// that comes meanwhile must not make the program report it as failed.
namespace lumenwick::cli {

// From its making until its end an ending signal waits. At its end a waiting
// one ends the program as it would have, unless Published() was called:
// then it, and any that comes later, is dropped and the run ends as done.
class EndingHeld {
 public:
  EndingHeld();
  EndingHeld(const EndingHeld&) = delete;
  EndingHeld& operator=(const EndingHeld&) = delete;
  ~EndingHeld();
  void Published() { published_ = true; }

 private:
  bool published_ = false;
  unsigned char saved_[128];  // the platform's saved state
};

}  // namespace lumenwick::cli

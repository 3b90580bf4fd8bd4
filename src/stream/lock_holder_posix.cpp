// Who holds a lock, from Linux's table of locks (/proc/locks).
#include <stdio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "output_lock.h"

namespace lumenwick::stream::publishing {

namespace {

std::string ReadLockHolder(const struct stat& st, bool& this_process) {
  this_process = false;
  FILE* locks = ::fopen("/proc/locks", "re");
  if (locks == nullptr) return "";
  std::string who;
  char line[256];
  while (who.empty() && ::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    int pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &maj, &min, &ino) != 5 ||
        std::strcmp(kind, "FLOCK") != 0 || maj != ::major(st.st_dev) || min != ::minor(st.st_dev) ||
        ino != st.st_ino) {
      continue;
    }
    if (pid == ::getpid()) {
      this_process = true;
      continue;
    }
    who = " (process " + std::to_string(pid);
    char name[64] = {};
    if (FILE* comm = ::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
      if (::fgets(name, sizeof name, comm) != nullptr) {
        name[std::strcspn(name, "\n")] = '\0';
        if (name[0] != '\0') who += std::string(", ") + name;
      }
      ::fclose(comm);
    }
    who += ")";
  }
  ::fclose(locks);
  return who;
}

}  // namespace

// The table is read in pieces while other processes take and drop locks, so
// a read can miss a line: a lock that was seen busy is looked for again.
std::string LockHolder(const struct stat& st, bool& this_process) {
  std::string who;
  for (int attempt = 0; attempt < 3 && who.empty(); ++attempt) {
    who = ReadLockHolder(st, this_process);
    if (this_process) break;
  }
  return who;
}

}  // namespace lumenwick::stream::publishing

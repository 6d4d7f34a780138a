#include "bench/support/cpu_time.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace korvane::bench {
namespace {

double clockSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct procTimes {
  int ppid = 0;
  long long own = 0;     // utime + stime, in clock ticks
  long long reaped = 0;  // cutime + cstime
  bool ok = false;
};

// Fields of /proc/<pid>/stat after the command name, which may hold spaces.
procTimes readStat(const std::string& pid) {
  procTimes t;
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) {
    return t;
  }
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return t;
  }
  std::istringstream fields(line.substr(close + 2));
  std::string state;
  long long skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime cstime
  fields >> state >> t.ppid;
  for (int i = 0; i < 9; ++i) {
    fields >> skip;
  }
  fields >> utime >> stime >> cutime >> cstime;
  t.ok = static_cast<bool>(fields);
  t.own = utime + stime;
  t.reaped = cutime + cstime;
  return t;
}

}  // namespace

double ProcessCPUSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCPUSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }

ClusterCPU::ClusterCPU(PGconn* conn) {
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn, "SHOW data_directory"), PQclear);
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) {
    return;
  }
  // The first line of postmaster.pid is the postmaster's process id.
  std::ifstream pidfile(std::string(PQgetvalue(res.get(), 0, 0)) + "/postmaster.pid");
  int pid = 0;
  if (pidfile >> pid && readStat(std::to_string(pid)).ok) {
    postmaster_ = pid;
  }
}

// Calls fn(pid) for each live child of `parent`.
template <typename Fn>
void forEachChild(int parent, Fn&& fn) {
  struct closeDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, closeDir> dir(opendir("/proc"));
  if (!dir) {
    return;
  }
  while (const dirent* e = readdir(dir.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') {
      continue;
    }
    const procTimes t = readStat(e->d_name);
    if (t.ok && t.ppid == parent) {
      fn(std::string(e->d_name), t);
    }
  }
}

double ClusterCPU::Seconds() const {
  if (!Valid()) {
    return 0;
  }
  const procTimes root = readStat(std::to_string(postmaster_));
  long long ticks = root.own + root.reaped;
  forEachChild(postmaster_, [&](const std::string&, const procTimes& t) { ticks += t.own; });
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ClusterCPU::WaitingSeconds() const {
  if (!Valid()) {
    return 0;
  }
  long long ns = 0;
  forEachChild(postmaster_, [&](const std::string& pid, const procTimes&) {
    // schedstat: time on a core, time waiting for one (both ns), slices.
    std::ifstream in("/proc/" + pid + "/schedstat");
    long long run = 0, wait = 0;
    if (in >> run >> wait) {
      ns += wait;
    }
  });
  return static_cast<double>(ns) * 1e-9;
}

}  // namespace korvane::bench

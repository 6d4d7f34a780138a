/*
 * Builds a throwaway PostgreSQL cluster by running initdb and pg_ctl as child processes in a
 * temporary folder, which the destructor removes. Every tool call goes through run(), which forks,
 * waits and throws on failure. running_ changes only after a tool has succeeded, so repeated
 * Start() or Stop() calls do nothing.
 */
#include "tests/support/private_postgres.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "tests/support/env_setting.hpp"
#include "tests/support/loopback_port.hpp"

namespace korvane::testsupport {
namespace {

std::filesystem::path binDir() { return detail::EnvOr("KORVANE_PG_BIN", "/usr/lib/postgresql/15/bin"); }

}  // namespace

PrivatePostgres::PrivatePostgres() : port_(FreeLoopbackPort()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("private postgres: cannot create a temporary folder");
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real folder name.
  dir_ = pattern;
  // PostgreSQL refuses to run as root, so the tools run as the postgres user, who must then own
  // the folder.
  if (geteuid() == 0) {
    const passwd* pg = getpwnam("postgres");
    if (pg == nullptr || chown(dir_.c_str(), pg->pw_uid, pg->pw_gid) != 0) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("private postgres: cannot hand the folder to the postgres user");
    }
  }
  try {
    run("initdb", {(binDir() / "initdb").string(), "--no-sync", "-D", (dir_ / "data").string(), "-U", "postgres",
                   "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8"});
    Start();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the folder has to be removed here.
    std::filesystem::remove_all(dir_);
    throw;
  }
}

PrivatePostgres::~PrivatePostgres() {
  // An exception leaving a destructor would end the process, so a failed stop is only reported.
  try {
    Stop();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void PrivatePostgres::run(const std::string& what, const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    argv = {"runuser", "-u", "postgres", "--"};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) {
    cargs.push_back(a.data());
  }
  // execvp needs a null-terminated array of pointers. They point into argv, which must not change
  // from here on.
  cargs.push_back(nullptr);
  const std::string log = (dir_ / "tools.log").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // The folder is the postgres user's, so run from it rather than from a
    // working directory that user may not enter.
    if (chdir(dir_.c_str()) != 0) {
      _exit(126);
    }
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The copies made by dup2 do not inherit O_CLOEXEC, so the tool keeps its output after exec
      // while the original descriptor closes.
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execvp(cargs[0], cargs.data());
    // Reached only when execvp fails. _exit skips the exit hooks and buffered output the child
    // copied from the test process.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(fmt::format("private postgres: {} failed, see {}", what, log));
  }
}

void PrivatePostgres::Start() {
  if (running_) {
    return;
  }
  // The data is disposable, so durability is switched off for speed. port_ is fixed at
  // construction, so a restart comes back at the same address.
  const std::string options = fmt::format(
      "-p {} -c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c fsync=off"
      " -c synchronous_commit=off -c full_page_writes=off",
      port_);
  run("pg_ctl start", {(binDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l",
                       (dir_ / "server.log").string(), "-o", options, "-w", "-t", "60", "start"});
  running_ = true;
}

void PrivatePostgres::Stop() {
  if (!running_) {
    return;
  }
  run("pg_ctl stop", {(binDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "fast", "-w", "stop"});
  running_ = false;
}

DatabaseInfo PrivatePostgres::Info() const { return DatabaseInfo{"127.0.0.1", port_, "postgres", "postgres"}; }

}  // namespace korvane::testsupport

// The updater tests' HTTPS server (update_server.py) as a child process, with its routes file.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Handed to the child, so that the server runs with the test's own environment.
extern char** environ;

namespace trelmora::test_support {

// The folder of the test certificate, made once for every test process (the updater library of
// the tests trusts this certificate: TRELMORA_UPDATER_TEST_CA_FILE).
inline std::filesystem::path test_certificate_dir() {
  const std::filesystem::path dir = TEST_CERT_DIR;
  const std::string command =
      std::string("bash ") + TEST_SUPPORT_DIR + "/make-test-certificate.sh " + dir.string();
  // A status other than 0, from the shell or the script, ends the setup here.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the certificate");
  return dir;
}

// The constructor returns only once the server has printed its port, so `port` and `address` are
// usable from then on. The destructor ends the process and waits for it, which leaves no zombie.
class UpdateServer {
 public:
  explicit UpdateServer(std::filesystem::path routes_file) : routes_(std::move(routes_file)) {
    const auto certs = test_certificate_dir();
    // Writes an empty routes file before the child that gets its path is started.
    set_routes(nlohmann::json::object());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, where the port is read from.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(TEST_SUPPORT_DIR) + "/update_server.py";
    // These strings are named variables because `argv` points into them until the spawn is done.
    const std::string cert = (certs / "cert.pem").string(), key = (certs / "key.pem").string();
    const std::string routes = routes_.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(cert.c_str()),       const_cast<char*>(key.c_str()),
                    const_cast<char*>(routes.c_str()),     nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start the update server");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, a server that exits early gives end of file here instead
    // of a wait without end.
    std::FILE* from = ::fdopen(out[0], "r");
    if (std::fscanf(from, "%d", &port_) != 1) throw std::runtime_error("no port from the server");
    std::fclose(from);
  }
  ~UpdateServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }
  std::string address(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The new routes go to a file beside the old one, which is closed at the end of its statement
  // and then renamed over it. A reader therefore sees the old routes or the new ones, not half a
  // file.
  void set_routes(const nlohmann::json& routes) {
    const auto tmp = routes_.string() + ".tmp";
    std::ofstream(tmp) << routes.dump();
    std::filesystem::rename(tmp, routes_);
  }

 private:
  std::filesystem::path routes_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace trelmora::test_support

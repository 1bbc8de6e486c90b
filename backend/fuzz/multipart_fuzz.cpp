// Fuzz target: uploads, end to end. The whole application serves on a loopback port inside this
// process (started once), and every input is sent over a socket as the body of POST /parse with a
// multipart/form-data content type. The boundary is the input's first line without its leading
// "--" (as in a well-formed body), or "x" when the input does not start that way. Any answer but a
// 500 is fine; a 500, a connection closed without an answer, or no answer within 30 s is a finding,
// as is anything the sanitizers catch inside the server. The application's log (one line per
// request) stays quiet unless CARREL_FUZZ_LOG is set, as when an input that failed is run again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "api.hpp"
#include "library_start.hpp"
#include "test_support.hpp"

namespace {

// A connected loopback socket, closed with its owner.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }

  // Sends every byte; false when the peer stopped reading (it may answer before reading all).
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything the peer sends until it closes; stops early on a time-out.
  std::string receive_all() {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The status code of one request sent with Connection: close, or 0 when none came.
int status_of(int port, const std::string& request) {
  Socket socket(port);
  if (!socket.connected()) return 0;
  socket.send_all(request);
  std::string answer = socket.receive_all();
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string request(int port, const std::string& method, const std::string& path, const std::string& headers,
                    std::string_view body) {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

// The application on a free loopback port, over a data folder of its own, outside services off.
int server_port() {
  static const int port = [] {
    static carrel::testing::TempDir dir;
    ::setenv("CARREL_DATA_DIR", (dir.path() / "data").c_str(), 1);
    ::setenv("CARREL_MODEL_CACHE_DIR", (dir.path() / "models").c_str(), 1);
    ::setenv("CARREL_SIDECAR_LOG", (dir.path() / "sidecar.log").c_str(), 1);
    ::setenv("CARREL_PRELOAD_EMBEDDINGS", "0", 1);
    ::setenv("CARREL_CROSSREF_LOOKUP", "0", 1);
    const int port = carrel::testing::free_port();
    // The application lives on its serving thread's stack: serve() returns only with the process.
    carrel::open_library();
    std::thread([port] {
      carrel::api::App app(carrel::program_import_context());
      app.serve("127.0.0.1", port);
    }).detach();
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (status_of(port, request(port, "GET", "/health", "", "")) == 200) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "multipart_fuzz: the application did not answer on port %d\n", port);
    std::abort();
  }();
  return port;
}

std::string boundary_of(std::string_view body) {
  if (!body.starts_with("--")) return "x";
  std::string_view line = body.substr(2);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("CARREL_FUZZ_LOG")) std::cerr.rdbuf(nullptr);
  server_port();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  const int port = server_port();
  const std::string sent = request(port, "POST", "/parse",
                                   "Content-Type: multipart/form-data; boundary=" + boundary_of(body) + "\r\n", body);
  int status = status_of(port, sent);
  // Under load a reset connection now and then loses an answer on its way; a service that does
  // not answer fails the same request again.
  if (status == 0) status = status_of(port, sent);
  if (status == 0 || status == 500) {
    std::fprintf(stderr, "multipart_fuzz: POST /parse answered %d\n", status);
    std::abort();
  }
  return 0;
}

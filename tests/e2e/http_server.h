#pragma once

// A web server on 127.0.0.1 that answers every GET with one page: the far end
// of fetches through Tor's SOCKS port. Listening once constructed; stopped
// when destroyed.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace velmora::testing {

class HttpServer {
 public:
  explicit HttpServer(std::string page);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::int64_t port() const { return port_; }
  int requestsServed() const { return served_; }

 private:
  void serve();

  const std::string page_;
  int listener_ = -1;
  std::int64_t port_ = 0;
  std::atomic<int> served_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing

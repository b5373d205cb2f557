#pragma once

// The lower layer of Beast's client side of a WebSocket in tests, over a
// transport of the test's own (a TCP socket, a codec in the same thread),
// and the reading of a page's JSON messages through it.
//
// A Transport reads and writes one buffer, never empty, at a time:
//   std::size_t ReadSome(boost::asio::mutable_buffer, boost::system::error_code&);
//   std::size_t WriteSome(boost::asio::const_buffer, boost::system::error_code&);
// Only Beast's synchronous calls can be used on it: there is no
// asynchronous machinery behind the executor.
//
// Thread safety: none; a stream belongs to the thread that made it.

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tarnhold::fixture {

template <class Transport>
class SyncStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // Makes the transport from `args`.
  template <class... Args>
  explicit SyncStream(Args&&... args) : transport_(std::forward<Args>(args)...) {}

  Transport& transport() { return transport_; }
  const Transport& transport() const { return transport_; }
  executor_type get_executor() { return unusedContext().get_executor(); }

  // Into the first buffer that is not empty.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer b = *it;
      if (b.size() != 0) return transport_.ReadSome(b, ec);
    }
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // From the first buffer that is not empty.
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer b = *it;
      if (b.size() != 0) return transport_.WriteSome(b, ec);
    }
    return 0;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  static boost::asio::io_context& unusedContext() {
    static boost::asio::io_context context;
    return context;
  }

  Transport transport_;
};

// Nothing to tear down after the close handshake: the test sees for itself
// what becomes of the connection.
template <class Transport>
void teardown(boost::beast::role_type, SyncStream<Transport>&, boost::system::error_code& ec) {
  ec = {};
}
template <class Transport, class TeardownHandler>
void async_teardown(boost::beast::role_type, SyncStream<Transport>&, TeardownHandler&&) {
  static_assert(sizeof(TeardownHandler) == 0, "the test streams are synchronous");
}

// The next message on `ws`, parsed as JSON (discarded when it is not JSON);
// null when the read fails, `ec` saying why. `text`, when given, gets the
// message as it came. A binary message fails the test.
template <class Stream>
nlohmann::json ReadJson(boost::beast::websocket::stream<Stream>& ws, boost::system::error_code& ec,
                        std::string* text = nullptr) {
  boost::beast::flat_buffer buffer;
  ws.read(buffer, ec);
  if (ec) return nullptr;
  EXPECT_TRUE(ws.got_text()) << "a binary message";
  std::string payload = boost::beast::buffers_to_string(buffer.data());
  nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
  if (text) *text = std::move(payload);
  return j;
}

}  // namespace tarnhold::fixture

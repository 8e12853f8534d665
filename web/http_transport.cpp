// One thread runs the event loop for every socket, so an idle or trickling client costs a socket
// and a little memory, not a thread. Every read of a request head has one deadline for the whole
// head, and every size is bounded before it is stored.
#include <utility>  // Boost 1.74's Asio needs std::exchange before its own headers.

#include "http_transport.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "quiet_thread.h"
#include "text.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// More than a browser and a few scripts ever open; beyond it a connection is closed to make room
// (evict_rank below).
constexpr size_t CONNECTIONS_MAX = 1000;
constexpr auto HEAD_DEADLINE = std::chrono::seconds(10);
constexpr auto BODY_DEADLINE = std::chrono::seconds(10);
constexpr auto WRITE_DEADLINE = std::chrono::seconds(10);
// A refused client may still be sending: what is in flight is read and dropped for a moment, so
// that the answer is not lost to a reset, then the connection is cut.
constexpr auto DRAIN_DEADLINE = std::chrono::seconds(2);
constexpr size_t DRAIN_MAX_BYTES = 8 * 1024 * 1024;
constexpr uint32_t HEADER_BYTES_MAX = 16 * 1024;
constexpr int SEND_BUFFER_BYTES = 64 * 1024;
constexpr size_t HEADER_FIELDS_MAX = 64;
// Handlers may wait on a slow disk (the directory checks, the history); the loop never does.
constexpr int WORKERS = 4;
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(50);
// Connections the kernel keeps waiting for the loop. Under a flood of connections the queue is
// always full, and the owner's waits behind all of it: under Wine, whose sockets take about a
// thousand connections a second, the system's 4096 would be four seconds, 128 is a tenth.
constexpr int LISTEN_BACKLOG = 128;

class session;

// Which connection is closed first when a new one needs its place. Without the token a client can
// hold a connection waiting for a head, reading a body, writing an answer it never reads or
// draining after a refusal; all of these may be closed. A request at a worker (without the token
// only the page's own files, answered at once) and a live stream (only with it) are kept.
// Draining ones go first, as their answer has been sent. Then the oldest by the time it
// connected: the owner's new connection is the newest, so a flood has to open a thousand more
// while the owner's head is on its way to push it out, and a client cannot make an old
// connection young again by sending another request.
enum class evict_rank { draining = 0, in_exchange = 1 };
using evict_key = std::pair<evict_rank, uint64_t>;

}  // namespace

struct http_transport {
    http_transport_config config;
    // Loop thread only. Before the loops, so that it outlives them: a request read as the workers
    // stopped leaves its session in a queue that only the loop's end destroys, and the session
    // then takes itself out of these.
    std::list<session*> sessions;
    size_t open_sockets = 0;  // sessions whose socket is not closed yet
    uint64_t accepted = 0;    // connections so far: each one's place in the order of arrival
    std::map<evict_key, session*> evictable;
    asio::io_context io{1};
    asio::io_context work;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_guard;
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    std::thread io_thread;
    std::vector<std::thread> workers;
    std::atomic<bool> closing{false};
    int port = 0;
    std::list<std::shared_ptr<session>> streams;  // loop thread only
};

namespace {

std::string_view view_of(beast::string_view text) {
    return std::string_view(text.data(), text.size());
}

const char* reason_of(int status) {
    return beast::http::obsolete_reason(static_cast<http::status>(status)).data();
}

http_response plain_error(int status, const std::string& message) {
    http_response out;
    out.status = status;
    out.content_type = "application/json";
    out.body = "{\"error\":\"" + message + "\"}";
    out.close = true;
    return out;
}

class session : public std::enable_shared_from_this<session> {
public:
    session(http_transport* transport, tcp::socket socket)
        : transport_(transport), stream_(std::move(socket)), arrival_(++transport->accepted) {
        place_ = transport_->sessions.insert(transport_->sessions.end(), this);
        ++transport_->open_sockets;
    }

    ~session() {
        cut();
        transport_->sessions.erase(place_);
    }

    void start() { read_head(); }

    // From the loop: drops the connection whatever it is doing. Its place is free at once, though
    // the session lives on until its pending operation has seen the end.
    void cut() {
        if (cut_) return;
        cut_ = true;
        hold_off();
        --transport_->open_sockets;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    void wake(bool heartbeat) {
        if (feed_ == nullptr) return;
        if (writing_) {
            pending_ = true;
            pending_heartbeat_ = pending_heartbeat_ || heartbeat;
            return;
        }
        pump(heartbeat);
    }

private:
    // Marks the connection as one that may be closed to make room, ranked as evict_rank says.
    void hold_as(evict_rank rank) {
        if (cut_ || (evictable_ && evict_place_->first.first == rank)) return;
        hold_off();
        evict_place_ = transport_->evictable.emplace(evict_key(rank, arrival_), this).first;
        evictable_ = true;
    }

    // A request at a worker or a live stream: kept.
    void hold_off() {
        if (!evictable_) return;
        transport_->evictable.erase(evict_place_);
        evictable_ = false;
    }

    void read_head() {
        head_.emplace();
        head_->header_limit(HEADER_BYTES_MAX);
        // The length is judged after admission, so that a refused request learns only its refusal.
        // (Not boost::none: this Beast compares a length with it as if none were the smallest.)
        head_->body_limit(std::numeric_limits<std::uint64_t>::max());
        hold_as(evict_rank::in_exchange);
        // One deadline for the whole head, however it is split.
        stream_.expires_after(HEAD_DEADLINE);
        http::async_read_header(
            stream_, buffer_, *head_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec) {
        if (ec == http::error::header_limit)
            return refuse(plain_error(431, "the request's header is too large"));
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) return cut();
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
            return refuse(plain_error(400, "the request is not valid HTTP/1.1"));
        if (ec) return cut();
        const auto& head = head_->get();
        request_ = http_request();
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        size_t fields = 0;
        for (const auto& field : head) {
            if (++fields > HEADER_FIELDS_MAX)
                return refuse(plain_error(431, "the request has too many header lines"));
            request_.headers.emplace_back(lower(view_of(field.name_string())),
                                          std::string(field.value()));
        }
        host_status target = http_split_target(request_);
        if (!target.ok()) return refuse(plain_error(400, target.error));
        // The parser takes repeated equal lengths as one, and a coding other than chunked as a
        // body up to the end of the connection: both are ways to smuggle a second request.
        if (http_header_count(request_, "content-length") > 1)
            return refuse(plain_error(400, "the request has more than one Content-Length"));
        if (http_header_count(request_, "transfer-encoding") > 0 && !head_->chunked())
            return refuse(plain_error(400, "the only transfer coding accepted is chunked"));
        http_response verdict = transport_->config.admit(request_);
        if (verdict.status != 0) return refuse(std::move(verdict));
        keep_alive_ = head_->keep_alive();
        if (head_->content_length() && *head_->content_length() > transport_->config.body_max_bytes)
            return refuse(plain_error(413, "the request's body is too large"));
        body_.emplace(std::move(*head_));
        head_.reset();
        body_->body_limit(transport_->config.body_max_bytes);
        // Only an admitted request is asked for its body.
        if (lower(http_header(request_, "expect")) == "100-continue") {
            raw_ = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            stream_.expires_after(WRITE_DEADLINE);
            asio::async_write(stream_, asio::buffer(*raw_),
                              [self = shared_from_this()](beast::error_code write_ec, size_t) {
                                  if (write_ec) return self->cut();
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        stream_.expires_after(BODY_DEADLINE);
        http::async_read(
            stream_, buffer_, *body_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        if (ec == http::error::body_limit)
            return refuse(plain_error(413, "the request's body is too large"));
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(plain_error(400, "the request's body is not valid HTTP/1.1"));
        if (ec) return cut();
        request_.body = std::move(body_->get().body());
        body_.reset();
        hold_off();
        http_transport* transport = transport_;
        asio::post(transport->work, [self = shared_from_this(), transport]() mutable {
            http_response response = handle(transport, self->request_);
            asio::post(transport->io,
                       [self = std::move(self), response = std::move(response)]() mutable {
                           self->answer(std::move(response));
                       });
        });
    }

    static http_response handle(http_transport* transport, const http_request& request) {
        if (transport->closing.load()) return plain_error(503, "the server is stopping");
        try {
            return transport->config.handle(request);
        } catch (const std::exception& e) {
            // The cause is for the console; a client learns nothing of the server's insides.
            std::fprintf(stderr, "kvdiskbench serve: %s %s failed: %s\n", request.method.c_str(),
                         request.path.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "kvdiskbench serve: %s %s failed\n", request.method.c_str(),
                         request.path.c_str());
        }
        return plain_error(500, "the server could not answer this request");
    }

    void refuse(http_response response) {
        response.close = true;
        keep_alive_ = false;
        answer(std::move(response));
    }

    void answer(http_response response) {
        if (transport_->closing.load()) return cut();
        if (response.feed) return start_stream(std::move(response));
        // Written to a client that may never read it.
        hold_as(evict_rank::in_exchange);
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), 11);
        if (!response.content_type.empty())
            message->set(http::field::content_type, response.content_type);
        for (const auto& [name, value] : response.headers) message->insert(name, value);
        bool head_only = request_.method == "HEAD";
        size_t length = response.body.size();
        if (!head_only) message->body() = std::move(response.body);
        message->content_length(length);
        keep_alive_ = keep_alive_ && !response.close;
        message->keep_alive(keep_alive_);
        stream_.expires_after(WRITE_DEADLINE);
        http::async_write(stream_, *message,
                          [self = shared_from_this(), message](beast::error_code ec, size_t) {
                              if (ec) return self->cut();
                              if (!self->keep_alive_) return self->finish();
                              self->read_head();
                          });
    }

    // Ends the connection after the answer: whatever the client still sends is read for a moment
    // so that the answer reaches it, then the connection is cut.
    void finish() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        hold_as(evict_rank::draining);
        drained_ = 0;
        stream_.expires_after(DRAIN_DEADLINE);
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(drain_buffer_),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= DRAIN_MAX_BYTES) return self->cut();
                                    self->drain();
                                });
    }

    void start_stream(http_response response) {
        hold_off();
        feed_ = std::move(response.feed);
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           reason_of(response.status) + "\r\n";
        head += "Content-Type: " + response.content_type + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        // No length and no chunks: the stream ends with the connection.
        head += "Connection: close\r\n\r\n";
        transport_->streams.push_back(shared_from_this());
        stream_place_ = std::prev(transport_->streams.end());
        in_streams_ = true;
        write_stream(std::move(head), false);
    }

    void pump(bool heartbeat) {
        bool finished = false;
        std::string text;
        try {
            text = feed_->next(finished);
        } catch (...) {
            finished = true;
        }
        if (text.empty() && heartbeat && !finished) text = ":\n\n";
        if (text.empty()) {
            if (finished) end_stream();
            return;
        }
        write_stream(std::move(text), finished);
    }

    void write_stream(std::string text, bool last) {
        writing_ = true;
        raw_ = std::make_shared<std::string>(std::move(text));
        stream_.expires_after(WRITE_DEADLINE);
        asio::async_write(stream_, asio::buffer(*raw_),
                          [self = shared_from_this(), last](beast::error_code ec, size_t) {
                              self->writing_ = false;
                              if (ec || last || self->transport_->closing.load())
                                  return self->end_stream();
                              if (self->pending_) {
                                  self->pending_ = false;
                                  bool heartbeat = self->pending_heartbeat_;
                                  self->pending_heartbeat_ = false;
                                  self->pump(heartbeat);
                              }
                          });
    }

    void end_stream() {
        if (feed_ == nullptr) return;
        std::shared_ptr<http_event_feed> feed = std::move(feed_);
        feed_ = nullptr;
        if (feed->ended) feed->ended();
        std::shared_ptr<session> keep = shared_from_this();
        if (in_streams_) {
            in_streams_ = false;
            transport_->streams.erase(stream_place_);
        }
        cut();
    }

    friend void close_all(http_transport* transport);

    http_transport* transport_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{HEADER_BYTES_MAX};
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<http::string_body>> body_;
    http_request request_;
    bool keep_alive_ = false;
    std::shared_ptr<std::string> raw_;
    char drain_buffer_[4096];
    size_t drained_ = 0;
    std::list<session*>::iterator place_;
    uint64_t arrival_;
    std::map<evict_key, session*>::iterator evict_place_;
    bool evictable_ = false;
    bool cut_ = false;
    std::shared_ptr<http_event_feed> feed_;
    std::list<std::shared_ptr<session>>::iterator stream_place_;
    bool in_streams_ = false;
    bool writing_ = false;
    bool pending_ = false;
    bool pending_heartbeat_ = false;
};

void close_all(http_transport* transport) {
    beast::error_code ignored;
    transport->acceptor.close(ignored);
    transport->accept_retry.cancel();
    std::list<std::shared_ptr<session>> streams = transport->streams;
    for (const std::shared_ptr<session>& s : streams) s->end_stream();
    for (session* s : transport->sessions) s->cut();
}

void accept_next(http_transport* transport);

// Closes the connection that matters least; false when every one is kept.
bool make_room(http_transport* transport) {
    if (transport->evictable.empty()) return false;
    transport->evictable.begin()->second->cut();
    return true;
}

void on_accept(http_transport* transport, beast::error_code ec, tcp::socket socket) {
    if (transport->closing.load()) return;
    if (ec) {
        // Out of descriptors: make room and try again shortly rather than spin.
        make_room(transport);
        transport->accept_retry.expires_after(ACCEPT_RETRY);
        transport->accept_retry.async_wait([transport](beast::error_code wait_ec) {
            if (!wait_ec) accept_next(transport);
        });
        return;
    }
    beast::error_code ignored;
    // Answers are written whole; waiting to fill a segment only delays them.
    socket.set_option(tcp::no_delay(true), ignored);
    // The kernel would let an answer that is never read take megabytes; a thousand of them would
    // press on the memory of every connection on the machine.
    socket.set_option(asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ignored);
    if (transport->open_sockets >= CONNECTIONS_MAX && !make_room(transport)) {
        socket.close(ignored);
        return accept_next(transport);
    }
    std::make_shared<session>(transport, std::move(socket))->start();
    accept_next(transport);
}

void accept_next(http_transport* transport) {
    transport->acceptor.async_accept([transport](beast::error_code ec, tcp::socket socket) {
        on_accept(transport, ec, std::move(socket));
    });
}

std::string bind_failure(const beast::error_code& ec) {
    if (ec == asio::error::address_in_use) return "address already in use";
    if (ec == asio::error::access_denied)
        return "permission denied (ports below 1024 need privileges)";
    if (ec == asio::error::address_family_not_supported)
        return "this machine does not support the address family";
    if (ec.value() == EADDRNOTAVAIL
#ifdef _WIN32
        || ec.value() == WSAEADDRNOTAVAIL
#endif
    )
        return "the address is not one of this machine's";
    return ec.message();
}

#ifndef _WIN32
// Each connection takes a descriptor; the usual soft limit of 1024 would end accepting first.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = std::min<rlim_t>(limit.rlim_max, CONNECTIONS_MAX + 256);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
#endif

host_status bind_acceptor(http_transport* transport) {
    beast::error_code ec;
    asio::ip::address ip = asio::ip::make_address(transport->config.host, ec);
    if (ec) return status_failed("'" + transport->config.host + "' is not an IP address");
    tcp::endpoint endpoint(ip, static_cast<unsigned short>(transport->config.port));
    tcp::acceptor& acceptor = transport->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
#ifdef _WIN32
        // Without it another program could bind the same port and take the connections.
        BOOL exclusive = TRUE;
        setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
        // Only to rebind past connections in TIME_WAIT; a port that is listened on stays refused.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(LISTEN_BACKLOG, ec);
    }
    if (ec) return status_failed(bind_failure(ec));
    transport->port = acceptor.local_endpoint(ec).port();
    return status_ok();
}

}  // namespace

host_status http_transport_open(const http_transport_config& config, http_transport*& out) {
    auto transport = std::make_unique<http_transport>();
    transport->config = config;
#ifndef _WIN32
    raise_descriptor_limit();
#endif
    host_status bound = bind_acceptor(transport.get());
    if (bound.ok()) out = transport.release();
    return bound;
}

void http_transport_start(http_transport* t) {
    t->io_guard.emplace(t->io.get_executor());
    t->work_guard.emplace(t->work.get_executor());
    accept_next(t);
    t->io_thread = quiet_thread_start([t] { t->io.run(); });
    for (int i = 0; i < WORKERS; ++i)
        t->workers.push_back(quiet_thread_start([t] { t->work.run(); }));
}

int http_transport_port(const http_transport* transport) {
    return transport->port;
}

void http_transport_wake_streams(http_transport* transport, bool heartbeat) {
    asio::post(transport->io, [transport, heartbeat] {
        std::list<std::shared_ptr<session>> streams = transport->streams;
        for (const std::shared_ptr<session>& s : streams) s->wake(heartbeat);
    });
}

void http_transport_close(http_transport* transport) {
    if (transport == nullptr) return;
    transport->closing.store(true);
    asio::post(transport->io, [transport] { close_all(transport); });
    // Handlers that are running finish; their answers are dropped by the loop, which still runs.
    transport->work_guard.reset();
    for (std::thread& worker : transport->workers) worker.join();
    transport->io_guard.reset();
    if (transport->io_thread.joinable()) transport->io_thread.join();
    delete transport;
}

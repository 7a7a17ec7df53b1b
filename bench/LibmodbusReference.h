#pragma once
// The benchmarks' reference Modbus TCP server: libmodbus's own single-threaded
// multi-client loop (select over the listening socket and the clients,
// modbus_receive / modbus_reply) on a thread of its own, on a free loopback
// port, serving holding registers 0 to 99 with the values 1 to 100. And the
// median the benchmarks print, and the blocking socket calls of their load
// generators.
#include <QtGlobal>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class LibmodbusServer
{
  public:
    explicit LibmodbusServer(int backlog = 16)
    {
        m_ctx = modbus_new_tcp("127.0.0.1", 0);
        m_mapping = modbus_mapping_new(0, 0, 100, 0);
        if (!m_ctx || !m_mapping)
            throw std::runtime_error("libmodbus: out of memory");
        for (int i = 0; i < 100; ++i)
            m_mapping->tab_registers[i] = std::uint16_t(i + 1);
        m_listen = modbus_tcp_listen(m_ctx, backlog);
        if (m_listen < 0)
            throw std::runtime_error(std::string("libmodbus listen: ") + modbus_strerror(errno));
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~LibmodbusServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
        modbus_mapping_free(m_mapping);
        modbus_free(m_ctx);
    }

    quint16 port() const { return m_port; }
    pthread_t thread() { return m_thread.native_handle(); }

  private:
    void serve()
    {
        std::vector<int> clients;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_stop) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_listen, &readable);
            int maxFd = m_listen;
            for (int fd : clients) {
                FD_SET(fd, &readable);
                maxFd = std::max(maxFd, fd);
            }
            timeval tick{0, 100000};
            if (::select(maxFd + 1, &readable, nullptr, nullptr, &tick) <= 0)
                continue;
            if (FD_ISSET(m_listen, &readable)) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd >= 0) {
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    clients.push_back(fd);
                }
            }
            for (auto it = clients.begin(); it != clients.end();) {
                if (!FD_ISSET(*it, &readable)) {
                    ++it;
                    continue;
                }
                modbus_set_socket(m_ctx, *it);
                const int rc = modbus_receive(m_ctx, query);
                if (rc > 0)
                    modbus_reply(m_ctx, query, rc, m_mapping);
                if (rc == -1) {
                    ::close(*it);
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (int fd : clients)
            ::close(fd);
    }

    modbus_t *m_ctx = nullptr;
    modbus_mapping_t *m_mapping = nullptr;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Sends or receives exactly size bytes; false when the connection fails.
inline bool sendAll(int fd, const std::uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

inline bool recvAll(int fd, std::uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A blocking loopback connection with no-delay; a reply that takes longer
// than timeoutSeconds fails the receive instead of hanging the run.
inline int connectLoopback(quint16 port, int timeoutSeconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{timeoutSeconds, 0}; // a stuck server ends the run instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

} // namespace bench

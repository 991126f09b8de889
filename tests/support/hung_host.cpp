/*
 * Listens on a loopback port the system picks, and a background thread accepts each connection and
 * holds it open without reading or writing until destruction. The destructor wakes that thread
 * through the eventfd, joins it, and only then closes the listening and wake descriptors, so the
 * thread is done polling them first. accepted_ is atomic because the thread increments it while
 * tests read it.
 */
#include "hung_host.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

HungHost::HungHost()
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the system pick a free one, which getsockname reads back into port_.
    bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listenFd_, 64);
    socklen_t size = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

HungHost::~HungHost()
{
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(listenFd_);
    close(wakeFd_);
}

void HungHost::Run()
{
    std::vector<int> held;
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A poll error or a write to the eventfd ends the loop; a connection pending at the same
        // moment as a wake is not accepted.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            break;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            held.push_back(fd);
            accepted_.fetch_add(1);
        }
    }
    // Held connections close only here, so each client sees its connection stay open and silent
    // for the host's whole life.
    for (int fd : held)
        close(fd);
}

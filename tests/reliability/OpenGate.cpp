/*
 * Watches one folder with fanotify permission events. The constructor sets up the group and its
 * mark, then starts a thread that runs Serve, which allows every open and runs the action once,
 * before its first answer. The destructor signals the stop eventfd, joins that thread and closes
 * both descriptors. When setup fails, m_fd stays -1, no thread starts and the destructor does
 * nothing.
 */
#include "OpenGate.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

OpenGate::OpenGate(const std::string& folder, std::function<void()> action) : m_action(std::move(action))
{
    // Permission events need FAN_CLASS_CONTENT; each event's descriptor is opened read-only.
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd < 0) {
        m_error = std::string("fanotify is not available here: ") + std::strerror(errno);
        return;
    }
    if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
        m_error = std::string("fanotify cannot watch ") + folder + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    // m_fd is set only after the mark succeeds, so active() is true only for a gate that watches.
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_fd = fd;
    m_thread = std::thread([this] { Serve(); });
}

OpenGate::~OpenGate()
{
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    m_thread.join();
    // Closing the group lets any open still waiting through.
    ::close(m_fd);
    ::close(m_stop);
}

void OpenGate::Serve()
{
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop signal ends the loop even while events wait.
        if (fds[1].revents)
            return;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->mask & FAN_OPEN_PERM) {
                // FAN_ALLOW is written only after the action returns, so the first opener stays
                // blocked in the kernel until then.
                if (!m_fired.load()) {
                    m_action();
                    m_fired = true;
                }
                fanotify_response response{};
                response.fd = event->fd;
                response.response = FAN_ALLOW;
                (void)!::write(m_fd, &response, sizeof response);
            }
            // Each event holds an open descriptor of the file, closed here whether or not it was
            // answered.
            if (event->fd >= 0)
                ::close(event->fd);
        }
    }
}

/*
 * A constructor starts a watcher thread that sleeps until a Scope arms it. Each Scope stores its
 * label and start time under the shared mutex and wakes the thread, which waits until that start
 * plus the limit and aborts the process, naming the label, if the call is still armed. The Scope's
 * exit records the duration for longest(). The destructor sets the quit flag and joins the thread.
 */
#include "CallWatchdog.h"

#include <cstdio>
#include <cstdlib>

CallWatchdog::CallWatchdog(std::chrono::milliseconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}

CallWatchdog::~CallWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

CallWatchdog::Scope::Scope(CallWatchdog& dog, std::string what) : m_dog(dog)
{
    {
        std::lock_guard lock(m_dog.m_mutex);
        m_dog.m_armed = true;
        m_dog.m_what = std::move(what);
        m_dog.m_since = std::chrono::steady_clock::now();
    }
    m_dog.m_wake.notify_all();
}

CallWatchdog::Scope::~Scope()
{
    std::lock_guard lock(m_dog.m_mutex);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_dog.m_since);
    if (took > m_dog.m_longest)
        m_dog.m_longest = took;
    m_dog.m_armed = false;
}

std::chrono::milliseconds CallWatchdog::longest() const
{
    std::lock_guard lock(m_mutex);
    return m_longest;
}

void CallWatchdog::Watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_armed) {
            m_wake.wait(lock);
            continue;
        }
        const auto since = m_since;
        // Comparing m_since catches a newer Scope that re-armed during the wait, so its deadline
        // starts over instead of the old one firing.
        if (m_wake.wait_until(lock, since + m_limit, [&] { return m_quit || !m_armed || m_since != since; }))
            continue;
        std::fprintf(stderr, "\nSTUCK: %s has not returned after %lld ms; aborting.\n", m_what.c_str(),
                     static_cast<long long>(m_limit.count()));
        std::fflush(stderr);
        std::abort();
    }
}

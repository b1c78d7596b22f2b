// Moves a fake clock on in steps from a thread of its own while the code under test waits on
// it with real I/O (a serial line, a socket) that the clock cannot see: each step is
// stepMs of virtual time every few real milliseconds, starting once startWhen holds. Stops and
// joins when the object goes. One owner.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock/Clock.h"
#include "tests/support/ChildProcess.h"

namespace tw::test {

class ClockMover {
public:
    ClockMover(
        tw::platform::FakeClock& clock, uint32_t stepMs,
        std::function<bool()> startWhen = [] { return true; })
        : m_thread([this, &clock, stepMs, startWhen = std::move(startWhen)] {
              WaitFor([&] { return m_done.load() || startWhen(); }, std::chrono::seconds(30));
              while (!m_done) {
                  clock.AdvanceMs(stepMs);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ClockMover() {
        m_done = true;
        m_thread.join();
    }
    ClockMover(const ClockMover&) = delete;
    ClockMover& operator=(const ClockMover&) = delete;

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace tw::test

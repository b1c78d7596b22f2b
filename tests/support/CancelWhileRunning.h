// Runs work on a thread of its own and calls cancel every 50 ms until the work returns, so that
// a cancel also reaches a statement that starts after the first call. Gives the work's result.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace tw::test {

template <class Result>
Result CancelWhileRunning(const std::function<Result()>& work,
                          const std::function<void()>& cancel) {
    std::promise<Result> result;
    std::future<Result> done = result.get_future();
    std::thread worker([&] { result.set_value(work()); });
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) cancel();
    worker.join();
    return done.get();
}

}  // namespace tw::test

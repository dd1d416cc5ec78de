// TaskStorage: storage that tasks take in turn (a tile task's Tile, most of a megabyte; a format
// task's room for sorting), so that the run holds as much of it as tasks use at once, not one
// piece per thread.
//
// A task takes a piece for its run and gives it back after; a piece is made, by `make`, when none
// is free. So the pool holds the most tasks that ever used it at the same time, which the CPUs
// bound rather than the threads: a thread that waits for a task holds none. Where memory (or
// address space) runs out, a piece that cannot be made is waited for instead, while there is one
// to wait for: the run goes on with the pieces it has, as with the threads it could start.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace census {

template <typename T>
class TaskStorage {
public:
    explicit TaskStorage(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

    // A piece taken, given back when it goes (however the task ends).
    class Taken {
    public:
        Taken(TaskStorage& from, std::unique_ptr<T> piece) : from_(from), piece_(std::move(piece)) {}
        ~Taken() { from_.give_back(std::move(piece_)); }
        Taken(const Taken&) = delete;
        Taken& operator=(const Taken&) = delete;
        T& operator*() const { return *piece_; }

    private:
        TaskStorage& from_;
        std::unique_ptr<T> piece_;
    };

    // A free piece, or a new one; or, when `make` throws std::bad_alloc and some piece was made
    // before, the next one given back. Throws what `make` throws otherwise.
    Taken take() {
        std::unique_lock lock(mutex_);
        if (free_.empty()) {
            const bool can_wait = made_ > 0;
            // Room for every piece made or being made, this one too, so that give_back never
            // allocates (it runs in a destructor).
            free_.reserve(made_ + making_ + 1);
            ++making_;
            lock.unlock();
            try {
                std::unique_ptr<T> piece = make_();
                lock.lock();
                --making_;
                ++made_;
                return Taken(*this, std::move(piece));
            } catch (const std::bad_alloc&) {
                lock.lock();
                --making_;
                if (!can_wait) throw;
            }
            given_back_.wait(lock, [&] { return !free_.empty(); });
        }
        std::unique_ptr<T> piece = std::move(free_.back());
        free_.pop_back();
        return Taken(*this, std::move(piece));
    }

private:
    void give_back(std::unique_ptr<T> piece) {
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(std::move(piece));
        }
        given_back_.notify_one();
    }

    std::function<std::unique_ptr<T>()> make_;
    std::mutex mutex_;
    std::condition_variable given_back_;
    std::vector<std::unique_ptr<T>> free_;
    std::size_t made_ = 0;
    std::size_t making_ = 0;  // pieces being made, outside the lock
};

}  // namespace census

// TaskStorage: storage that tasks take in turn (a tile task's Tile, most of a megabyte; a format
// task's room for sorting), so that the run holds as much of it as tasks use at once, not one
// piece per thread.
//
// A task takes a piece for its run and gives it back after; a piece is made, by `make`, when none
// is free. So the pool holds the most tasks that ever used it at the same time, which the CPUs
// bound rather than the threads: a thread that waits for a task holds none.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace census {

template <typename T>
class TaskStorage {
public:
    explicit TaskStorage(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

    // A free piece, or a new one. Throws what `make` throws when none is free.
    std::unique_ptr<T> take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<T> piece = std::move(free_.back());
                free_.pop_back();
                return piece;
            }
        }
        std::unique_ptr<T> piece = make_();
        const std::lock_guard lock(mutex_);
        free_.reserve(++made_);  // so that give_back never allocates
        return piece;
    }

    void give_back(std::unique_ptr<T> piece) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(piece));
    }

private:
    std::function<std::unique_ptr<T>()> make_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
    std::size_t made_ = 0;
};

}  // namespace census

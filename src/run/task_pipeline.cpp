// TaskPipeline: hand-out under one lock, waits on one condition variable, and the threads.
#include "task_pipeline.hpp"

#include <algorithm>
#include <utility>

#include "fixed_stack_thread.hpp"
#include "tuning.hpp"

namespace census {

TaskPipeline::TaskPipeline(std::vector<BandTasks> bands, int slots, std::size_t weight_budget)
    : bands_(std::move(bands)),
      slots_(slots),
      weight_budget_(weight_budget),
      tiles_left_(bands_.size()),
      slices_left_(bands_.size()),
      prepared_(bands_.size(), 0),
      weights_(bands_.size()),
      weight_before_{0} {
    std::uint32_t grid = 0;
    const int count = static_cast<int>(bands_.size());
    for (int b = 0; b < count; ++b) {
        const BandTasks& band = bands_[static_cast<std::size_t>(b)];
        grid = std::max(grid, band.first_tile + static_cast<std::uint32_t>(band.tiles));
        tiles_left_[static_cast<std::size_t>(b)] = band.tiles;
        order_.push_back({Kind::kTile, b});
        if (b > 0) order_.push_back({Kind::kFormat, b - 1});
    }
    if (count > 0) order_.push_back({Kind::kFormat, count - 1});
    tile_done_.assign(grid, -1);
    retired_.assign(grid, 0);
    tile_waiter_.assign(grid, -1);
    skipped_after_.assign(grid, -1);
}

int TaskPipeline::run(Tasks& tasks, int threads) {
    tasks_ = &tasks;
    // Before any task: a failure here leaves nothing to stop.
    for (int k = 0; k < threads; ++k) tile_finished_.push_back(std::make_unique<std::condition_variable>());
    const int count = static_cast<int>(bands_.size());
    try {
        for (int b = 0; b < std::min(2, count); ++b) tasks.prepare(b);
        for (int b = 0; b < std::min(2, count); ++b) {
            std::unique_lock lock(mutex_);
            prepared_[static_cast<std::size_t>(b)] = 1;
            if (tiles_left_[static_cast<std::size_t>(b)] == 0) cut(b, lock);
        }
    } catch (...) {
        stop(std::current_exception());
    }

    // Helpers that cannot be started (no memory, no threads left) are done without.
    std::vector<FixedStackThread> helpers;
    try {
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int k = 1; k < threads && !stopped(); ++k) {
            tasks.before_thread_start(k);
            helpers.emplace_back(tuning::kThreadStack, [this, k] { work_loop(k); });
        }
    } catch (...) {
    }
    const int ran = 1 + static_cast<int>(helpers.size());
    work_loop(0);
    helpers.clear();  // joins
    // Under the lock: the consumer may still stop the run from its own thread.
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = error_;
    }
    if (error) std::rethrow_exception(error);
    return ran;
}

void TaskPipeline::work_loop(int worker) {
    try {
        // Under a busy lock each acquisition may wait: one per task, not one for its end and
        // another for the next task, took a quarter off the futex calls of the default census.
        const bool waits = tasks_->pauses_between_tasks(worker);
        Task task;
        bool ran = false;  // `task` has run, and its end is not recorded yet
        for (;;) {
            if (waits) {
                if (ran) {
                    std::unique_lock lock(mutex_);
                    record_end(task, lock);
                    ran = false;
                }
                tasks_->pause(worker);
            }
            if (!next(task, ran, worker)) break;
            task.retires = tasks_->run(task, worker);
            ran = true;
        }
    } catch (...) {
        stop(std::current_exception());
    }
}

void TaskPipeline::slots_released(int count) {
    // Without the lock, which the consumer would otherwise take for every release, queueing with
    // the workers for it: only a thread waiting in the hand-out can want the slot, and it waits on
    // `ready_` under the lock. It counts itself as waiting before it tests can_go_on (which reads
    // the count of slots released), and the consumer reads the waiters after it stores the count,
    // all four sequentially consistent: so either the waiter sees the slot, or the consumer sees
    // the waiter and wakes it. The empty lock section orders the wake after the waiter's wait.
    slots_released_.store(count);
    if (hand_out_waiters_.load() == 0) return;
    { const std::lock_guard lock(mutex_); }
    // One slot is free, for one more format task: one waiting thread is woken for it, and wakes
    // the next if there is more (next). Waking them all, a release woke a dozen threads in the
    // dense bands, where the ring is full, and all but one went back to wait.
    ready_.notify_one();
}

void TaskPipeline::stop(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!error_ && !stopped_) error_ = std::move(error);
        stopped_ = true;
    }
    ready_.notify_all();
    {
        // Under the lock: a worker waiting for a tile tests stopped_ under it.
        std::lock_guard lock(mutex_);
        for (const auto& finished : tile_finished_) finished->notify_all();
    }
    if (tasks_ != nullptr) tasks_->stopping();
}

bool TaskPipeline::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool TaskPipeline::covered(int band, std::uint32_t tile) const {
    if (band < 0) return false;
    const BandTasks& b = bands_[static_cast<std::size_t>(band)];
    return tile >= b.first_tile && tile < b.first_tile + static_cast<std::uint32_t>(b.tiles);
}

// The next format task may go out: its band is cut (so its tasks are counted), its slot of the
// ring is released, and its weight has room, or every format task before it is released: the
// consumer, which takes the tasks handed out before, then frees it.
bool TaskPipeline::format_ready() const {
    const auto b = static_cast<std::size_t>(format_band_);
    if (b == bands_.size() || weights_[b].empty()) return false;
    // Slots may be released ahead of any hand-out (a consumer that needs none).
    const int released = std::min(slots_released_.load(), next_in_sequence_);
    const std::size_t in_flight = weight_before_[static_cast<std::size_t>(next_in_sequence_)] -
                                  weight_before_[static_cast<std::size_t>(released)];
    return next_in_sequence_ - released < slots_ &&
           (released == next_in_sequence_ ||
            in_flight + weights_[b][static_cast<std::size_t>(next_slice_)] <= weight_budget_);
}

TaskPipeline::Task TaskPipeline::next_format_task() {
    const std::vector<std::size_t>& weights = weights_[static_cast<std::size_t>(format_band_)];
    const Task task{Kind::kFormat, format_band_, next_slice_, next_in_sequence_++};
    weight_before_.push_back(weight_before_.back() + weights[static_cast<std::size_t>(next_slice_)]);
    if (++next_slice_ == static_cast<int>(weights.size())) {
        ++format_band_;
        next_slice_ = 0;
    }
    return task;
}

// The hand-out can go on: a format task is ready, or the order can move on, or hand out a tile,
// or the run is over. The threads wait in next() only while it cannot, so all of them wait for
// the same thing, and any one woken can take the task that woke it.
bool TaskPipeline::can_go_on() const {
    if (stopped_ || format_ready() || segment_ == order_.size()) return true;
    const Segment& seg = order_[segment_];
    if (seg.kind == Kind::kFormat) return format_band_ > seg.band;
    return next_index_ == bands_[static_cast<std::size_t>(seg.band)].tiles ||
           prepared_[static_cast<std::size_t>(seg.band)] != 0;
}

bool TaskPipeline::next(Task& task, bool ran, int worker) {
    std::unique_lock lock(mutex_);
    if (ran) record_end(task, lock);
    // 1. Hand out the next task in the order.
    for (;;) {
        if (stopped_) return false;
        // A band whose tiles are all done is formatted at once, ahead of its place: the band after
        // next reuses its storage and cannot start before.
        if (format_ready()) {
            task = next_format_task();
            break;
        }
        if (segment_ == order_.size()) {
            ready_.notify_all();  // every task is handed out: the waiting threads end too
            return false;
        }
        const Segment& seg = order_[segment_];
        const BandTasks& band = bands_[static_cast<std::size_t>(seg.band)];
        if (seg.kind == Kind::kFormat) {
            if (format_band_ > seg.band) {  // all handed out ahead of their place
                ++segment_;
                continue;
            }
        } else if (next_index_ == band.tiles) {
            ++segment_;
            next_index_ = 0;
            continue;
        } else if (prepared_[static_cast<std::size_t>(seg.band)] != 0) {
            task = {Kind::kTile, seg.band, next_index_++};
            // A retired tile's task is done without running, as soon as the band before's is: one
            // handed out before the tile retired may still run, and ends it then. So each tile's
            // tasks still end in band order, and a band's tiles are all done only once every
            // earlier band's are.
            const std::uint32_t t = band.first_tile + static_cast<std::uint32_t>(task.index);
            if (retired_[t] == 0) break;
            tasks_->skipped(task);
            if (covered(seg.band - 1, t) && tile_done_[t] < seg.band - 1) {
                skipped_after_[t] = task.index;
            } else {
                record_end(task, lock);
            }
            continue;
        }
        // The format tasks of seg.band wait for its tiles or for room in the ring, or band seg.band
        // is not set up yet; meanwhile another band may become ready to format.
        ++hand_out_waiters_;
        ready_.wait(lock, [&] { return can_go_on(); });
        --hand_out_waiters_;
    }
    // One task was handed out, and the threads waiting were woken one at a time: the next one is
    // woken if there may be another for it.
    if (hand_out_waiters_ > 0 && can_go_on()) ready_.notify_one();
    // 2. A tile task waits for what it depends on, which was handed out before it; a format task
    //    went out ready.
    if (task.kind == Kind::kTile) {
        const std::uint32_t t =
            bands_[static_cast<std::size_t>(task.band)].first_tile + static_cast<std::uint32_t>(task.index);
        if (covered(task.band - 1, t)) {
            tile_waiter_[t] = worker;
            tile_finished_[static_cast<std::size_t>(worker)]->wait(
                lock, [&] { return stopped_ || tile_done_[t] >= task.band - 1; });
            if (tile_waiter_[t] == worker) tile_waiter_[t] = -1;  // woken by the stop
        }
    }
    return !stopped_;
}

// Wakes the waiting threads only when what they wait for may have come: a tile that one of them
// waits for, a band's last tile (it may be formatted), a band's last slice (the band after
// next is set up). A notification for every task woke the idle threads some 8,000 times a run
// for nothing. The band after next is set up without the lock.
void TaskPipeline::record_end(const Task& task, std::unique_lock<std::mutex>& lock) {
    const auto b = static_cast<std::size_t>(task.band);
    if (task.kind == Kind::kTile) {
        const std::uint32_t t = bands_[b].first_tile + static_cast<std::uint32_t>(task.index);
        tile_done_[t] = task.band;
        if (task.retires) retired_[t] = 1;
        // The waiter is let go at once: woken, it may not have run yet when the next band's task for
        // the tile comes to wait.
        if (const int waiter = std::exchange(tile_waiter_[t], -1); waiter >= 0) {
            tile_finished_[static_cast<std::size_t>(waiter)]->notify_one();
        }
        // The next band's task for the tile, done without running, ends after this one.
        const int skipped = std::exchange(skipped_after_[t], -1);
        if (--tiles_left_[b] == 0) cut(task.band, lock);
        if (skipped >= 0) record_end({Kind::kTile, task.band + 1, skipped}, lock);
        return;
    }
    if (--slices_left_[b] != 0) return;
    if (b + 2 < bands_.size()) {
        lock.unlock();
        tasks_->prepare(task.band + 2);
        lock.lock();
        prepared_[b + 2] = 1;
        if (tiles_left_[b + 2] == 0) {
            cut(task.band + 2, lock);
            return;
        }
    }
    ready_.notify_all();
}

void TaskPipeline::cut(int band, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::vector<std::size_t> weights = tasks_->cut(band);
    lock.lock();
    const auto b = static_cast<std::size_t>(band);
    slices_left_[b] = static_cast<int>(weights.size());
    cut_slices_ += weights.size();
    weight_before_.reserve(cut_slices_ + 1);  // so that handing a format task out never allocates
    weights_[b] = std::move(weights);
    ready_.notify_all();
}

}  // namespace census
